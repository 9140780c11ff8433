#pragma once
// Window "main": how it is built, which navigations its page may make, which
// links leave for the outside world, and what closing and dropping files on
// it do.

#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop.hpp"
#include "platform/app.hpp"
#include "records/events.hpp"

namespace tw {

inline constexpr Rgba DARK_BACKGROUND{17, 13, 15, 255};
inline constexpr Rgba LIGHT_BACKGROUND{244, 241, 239, 255};

// Builds window "main" hidden, with the stored theme applied and the
// background that matches it. Main thread only.
Result<void> create_main_window(Application& app, const AppShell& shell);

// Window "main" as it is created: 1360 x 860, at least 960 x 600, hidden,
// centred, on the background of the stored theme ("dark" dark, else light).
WindowOptions main_window_options(const Settings& stored);

void show_main_window(Desktop& desktop);
// The start's show: show_main_window once the page has drawn its first view,
// so the window never stands empty while the web view comes up, and at the
// latest after START_SHOW_LIMIT.
void show_main_window_at_start(Desktop& desktop);
void apply_window_theme(Desktop& desktop, Theme theme);

struct NavigationDecision {
  bool allow = false;          // load inside the window
  bool open_external = false;  // hand the URL to open_external
};

// Internal URLs load. Everything else is stopped, and only a link the user
// clicked in the page itself, or a window the user asked for, goes to
// open_external.
NavigationDecision decide_navigation(const NavigationRequest& request);

// mailto: goes to the mailto queue in its parsed and re-serialised form,
// http and https to the user's browser; anything else, or text that is no
// URL, is dropped. A '%' that starts no escape stands for itself ("50% off"
// in a body), as mail programs and browsers read it.
void open_external(Desktop& desktop, std::string_view url);

enum class CloseAction { hide, exit };

// Without a tray a close ends the program; with one, the stored closeToTray
// decides (settings that are missing or broken count as its default, on).
CloseAction decide_close(bool tray_available, const Settings& settings);

// Reads settings.json at each close.
void on_close_requested(Desktop& desktop, const ShellFlags& flags);

// The "file-drop" payload for a drag phase: a drop carries the dropped
// regular files (added to the attachment allow-list), the others nothing;
// `refused`, when given, receives why each other dropped file is left out.
FileDropEvent file_drop_event(DropPhase phase, const std::vector<std::string>& paths,
                              std::vector<CommandError>* refused = nullptr);
// Emits the payload, and before it a "mail-event" attachmentRefused for each
// dropped file left out.
void on_file_drop(Desktop& desktop, DropPhase phase, const std::vector<std::string>& paths);

}  // namespace tw
