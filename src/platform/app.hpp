#pragma once
// The application as the shell sees it: windows by label, events to a
// window, the invoke handler and the runtime. No GTK type appears here, so
// nothing above this layer depends on the toolkit.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_context.hpp"
#include "platform/invoke.hpp"
#include "records/error.hpp"
#include "records/settings.hpp"

namespace tw {

class Runtime;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// The toolkit rule that paints a window in `colour`. Its numbers are written
// the same under every locale: CSS knows no decimal comma.
std::string window_background_css(Rgba colour);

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

class AppShell;

// A page that wants to load another document or open a window.
struct NavigationRequest {
  std::string url;
  bool new_window = false;    // a window.open or a link with a target
  bool main_frame = true;     // false for a navigation inside a frame
  bool link_click = false;    // the user followed a link
  bool user_gesture = false;  // started by a click or key press of the user
};

enum class DropPhase { enter, drop, leave };

// What the platform asks of the shell. Every hook is optional and runs on
// the main thread.
struct ShellHooks {
  // True lets the navigation load; a new window is never opened, whatever
  // the answer. Without a hook only internal URLs load.
  std::function<bool(const AppShell&, const NavigationRequest&)> navigation;
  // The user asked to close a window; the window stays unless the hook acts.
  // Without a hook a close request asks to exit with code 0.
  std::function<void(const AppShell&, std::string_view label)> close_requested;
  // Files dragged over a window: enter and leave carry no paths, a drop the
  // dropped local paths in order.
  std::function<void(const AppShell&, std::string_view label, DropPhase, std::vector<std::string> paths)>
      file_drop;
  // Every request to end the main loop passes here; false keeps it running.
  // Without a hook every request ends the loop.
  std::function<bool(const AppShell&, std::optional<int> code)> exit_requested;
  // Whether the shell's tray icon "main" exists; the page asks before it
  // offers to keep running in the tray. Without a hook there is none.
  std::function<bool()> tray_exists;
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
  // Calls the function that the window's page has set on `window` under
  // `hook` (the program's own name, handed over as a value, never as script
  // text) and waits for the Promise it returns. `done` runs once on the main
  // thread when that settled, failed, or the page has no such function or
  // the window does not exist.
  void call_page_hook(std::string_view label, std::string_view hook, std::function<void()> done) const;
  // Leaves the minimized state, shows the window and gives it the focus; while
  // a show_window_when_drawn waits, it waits along.
  void show_window(std::string_view label) const;
  // show_window once the window's page has put its first view on the page,
  // or after `at_most`, whichever comes first; at once when the page did so
  // already. A window shown before its page has drawn shows its background
  // alone, for as long as the web view takes to come up.
  void show_window_when_drawn(std::string_view label, std::chrono::milliseconds at_most) const;
  void hide_window(std::string_view label) const;
  // Asks to end the main loop; the exit hook decides. When it agrees, run()
  // returns the code (0 without one).
  void request_exit(std::optional<int> code) const;

  // The window is shown, not minimized and has the keyboard focus. False for
  // a window that does not exist. Safe from any thread.
  bool is_window_focused(std::string_view label) const;
  // The window follows the desktop's colour scheme for Theme::system.
  void set_window_theme(std::string_view label, Theme theme) const;
  // Sets the window's background and, only when that worked, its page's.
  void set_window_background(std::string_view label, Rgba colour) const;
  // Main thread only: whether the window currently shows a dark theme.
  bool window_is_dark(std::string_view label) const;

  boost::asio::any_io_executor executor() const;
  const AppContext& context() const;

 private:
  friend class Application;
  friend struct ApplicationState;
  explicit AppShell(std::shared_ptr<ApplicationState> state) : state_(std::move(state)) {}
  std::shared_ptr<ApplicationState> state_;
};

struct ApplicationOptions {
  // Accept a WebKit automation session (end-to-end test builds only).
  bool automation = false;
  // The language tag the page's browser reports ("de-AT"); empty leaves the
  // web view's own choice.
  std::string page_language;
  // What opens the line on standard error when the start fails, in the
  // language of the program's other texts.
  std::string start_failure = "Tarnwick Mail konnte nicht gestartet werden";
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
  void set_invoke_handler(InvokeHandler handler);

  // Main thread only, from the setup function of run().
  Result<void> create_window(const WindowOptions& options);

  // Main thread only, before the windows are created: where the windows'
  // sizes and positions are kept. Without it nothing is restored or saved.
  void set_window_state_file(std::filesystem::path path);

  // Runs the main loop on the calling (main) thread. setup runs once when
  // the loop is ready; an error from it ends the start with a message.
  int run(std::function<Result<void>(AppShell)> setup);

 private:
  std::shared_ptr<ApplicationState> state_;
};

// True for the program's own page (the asset scheme) and for about:
// documents; everything else is outside the program.
bool is_internal_url(std::string_view url);

// The asset scheme and the address of a page path under it.
inline constexpr std::string_view ASSET_SCHEME = "tarnwick";
std::string asset_url(std::string_view path);

}  // namespace tw
