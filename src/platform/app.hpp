#pragma once
// The application as the shell sees it: windows by label, events to a
// window, the invoke handler and the runtime. No GTK type appears here, so
// nothing above this layer depends on the toolkit.

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app_context.hpp"
#include "platform/invoke.hpp"
#include "records/error.hpp"

namespace tw {

class Runtime;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
  std::string label = "main";
  std::string title;
  std::string page = "/index.html";  // a path of the embedded assets
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool centred = true;
  Rgba background;
};

// What the platform asks of the shell. Every hook is optional.
struct ShellHooks {
  // A navigation or a new-window request wanted to leave the page; the
  // request itself is always stopped.
  std::function<void(std::string url)> open_external;
  // The user asked to close a window; the window stays unless the hook acts.
  // Without a hook a close request ends the main loop with code 0.
  std::function<void(std::string_view label)> close_requested;
};

struct ApplicationState;

// A cheap handle on the running application, usable from any thread.
class AppShell {
 public:
  // Sends an event with a JSON payload to the page of a window. The payload
  // reaches page listeners as a value; it is never made part of script text.
  // Events the page does not listen to, or for windows that do not exist,
  // are dropped.
  void emit(std::string_view window_label, std::string_view event, std::string payload_json) const;
  void show_window(std::string_view label) const;
  void hide_window(std::string_view label) const;
  // Ends the main loop; run() returns the code.
  void exit(int code) const;

  boost::asio::any_io_executor executor() const;
  const AppContext& context() const;

 private:
  friend class Application;
  explicit AppShell(std::shared_ptr<ApplicationState> state) : state_(std::move(state)) {}
  std::shared_ptr<ApplicationState> state_;
};

struct ApplicationOptions {
  // Accept a WebKit automation session (end-to-end test builds only).
  bool automation = false;
};

class Application {
 public:
  Application(AppContext context, Runtime& runtime, ShellHooks hooks, ApplicationOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppShell shell() const;

  // Where the page's calls of program commands go; without a handler every
  // such call is refused as unknown. Set before run().
  void set_invoke_handler(std::shared_ptr<InvokeHandler> handler);

  // Main thread only, from the setup function of run().
  Result<void> create_window(const WindowOptions& options);

  // Runs the main loop on the calling (main) thread. setup runs once when
  // the loop is ready; an error from it ends the start with a message.
  int run(std::function<Result<void>(AppShell)> setup);

 private:
  std::shared_ptr<ApplicationState> state_;
};

// True for the program's own page and for about: documents.
bool is_internal_url(std::string_view url);

// The asset scheme and the address of a page path under it.
inline constexpr std::string_view ASSET_SCHEME = "tarnwick";
std::string asset_url(std::string_view path);

}  // namespace tw
