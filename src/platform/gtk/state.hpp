#pragma once
// Shared state of the GTK implementation of the application.

#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/drawing.hpp"
#include "platform/events.hpp"
#include "platform/framework_commands.hpp"
#include "platform/resources.hpp"
#include "platform/window_state.hpp"
#include "async/runtime.hpp"

namespace tw {

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  EventListeners listeners;

  // Kept up to date on the main thread so other threads can ask for focus.
  std::atomic<bool> active{false};
  std::atomic<bool> iconified{false};
  std::atomic<bool> visible{false};

  // Main thread only: the page has drawn a frame with its first view; the
  // window waits for that to be shown, until `show_timer` runs out. While it
  // waits the view sits in `offscreen`, where WebKit draws it (a view in an
  // unmapped window draws nothing), so the window shows the frame once mapped.
  bool drawn = false;
  bool show_when_drawn = false;
  // The page's report can come before the frame it speaks of has reached
  // this process (drawn through the GPU, the frame comes on a channel of its
  // own): the window then also waits for the view to draw in `offscreen`
  // after the page said its first view was in (the frame with it comes after
  // that word).
  bool viewed = false;
  bool framed = false;
  gulong frame_handler = 0;
  guint show_timer = 0;
  GtkWidget* offscreen = nullptr;

  // The normal (not maximized) geometry last seen, and the maximized flag.
  WindowState geometry;
  bool have_geometry = false;
};

struct ApplicationState : std::enable_shared_from_this<ApplicationState> {
  AppContext context;
  Runtime& runtime;
  InvokeHandler invoke_handler;
  ShellHooks hooks;
  ApplicationOptions options;

  ResourceTable resources;
  EmitQueue emits;
  // Random per process; only the bridge script of a top-level page knows it.
  std::string bridge_token;
  // Large replies the page fetches from the asset scheme, by the random name
  // their call was answered with; each is served once. Main thread only.
  std::map<std::string, std::string, std::less<>> large_replies;

  WebKitWebContext* web_context = nullptr;
  // Decided once when the application runs; the first web view waits for it.
  std::future<DrawingChoice> drawing_choice;
  std::optional<DrawingPath> drawing;
  GMainLoop* loop = nullptr;
  int exit_code = 0;

  // The desktop's own preference, before the program changed anything.
  bool system_prefers_dark = false;

  std::filesystem::path window_state_file;
  WindowStates saved_states;

  // Windows are created and destroyed on the main thread only; other
  // threads reach them through a main-thread hop, never directly.
  // Other threads only look entries up (for the focus query) under the
  // mutex, which the main thread holds while it adds one.
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;
  mutable std::mutex windows_mutex;

  ApplicationState(AppContext c, Runtime& r, ShellHooks k, ApplicationOptions o)
      : context(c), runtime(r), hooks(std::move(k)), options(o) {}

  AppShell shell() { return AppShell(shared_from_this()); }

  WindowEntry* window(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
};

// Runs fn on the main thread: at once when called there, else queued.
void run_on_main(std::function<void()> fn);

void register_asset_scheme(ApplicationState& state);
// The path below the asset origin a large reply is fetched from, followed by
// its name.
inline constexpr std::string_view LARGE_REPLY_PATH = "/.reply/";
// Takes the large reply of this name out of `state`; none when there is no
// such reply (any more).
std::optional<std::string> take_large_reply(ApplicationState& state, std::string_view name);
// Any thread, once the text of a large reply has been freed.
void large_reply_released();
void install_bridge(ApplicationState& state, WindowEntry& entry,
                    WebKitUserContentManager* content);
void deliver_events(ApplicationState& state);
// Main thread: the page of the window has put its first view on the page.
void on_window_drawn(WindowEntry& entry);
void on_window_viewed(WindowEntry& entry);

// Window-state persistence: applied when a window is created, tracked while
// it lives, saved when the main loop ends.
WindowStates load_window_states(const std::filesystem::path& file);
void restore_window_state(ApplicationState& state, WindowEntry& entry);
void track_window_state(WindowEntry& entry);
void save_window_states(ApplicationState& state);

void install_file_drop(ApplicationState& state, WindowEntry& entry);
// Printing from the window's page: print-to-file starts in the user's
// documents (or home) folder, and a failed print reaches the page as the
// event "print-failed" {detail}.
void install_print(ApplicationState& state, WindowEntry& entry);
// Main thread. Readies one print of the window `label` as install_print does;
// gives the folder print-to-file starts in (a file URI).
std::string prepare_print(ApplicationState& state, const std::string& label, WebKitPrintOperation* operation);
#ifdef TARNWICK_E2E
// WebKitGTK drops the page's print requests under automation, so the tests
// print the window's page without a dialog, into {outputUri}, readied as a
// print of the page is. Answers {outputDir}: where print-to-file would start.
FrameworkReply print_for_test(ApplicationState& state, WindowEntry& entry, const std::string& payload);
#endif
void install_tooltip_gate(GtkWidget* window, GtkWidget* view);

}  // namespace tw
