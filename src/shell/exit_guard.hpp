#pragma once
// Before the program ends on the user's request, deferred operations still
// inside their undo window are committed, the watchers stop and the IMAP
// sessions close. Every exit request is refused until that has happened;
// the first refusal hides the window and starts the quit sequence.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>

#include "shell/desktop.hpp"

namespace tw {

// The code of a restart after an update; it always passes.
inline constexpr int RESTART_CODE = 2'147'483'647;

// How long the quit waits at most for the page to keep its open draft.
inline constexpr std::chrono::milliseconds DRAFT_SAVE_LIMIT{2000};

// The mail engine's part of quitting.
struct QuitSteps {
  std::function<boost::asio::awaitable<void>()> flush_ops;
  std::function<void()> stop_watchers;
  std::function<boost::asio::awaitable<void>()> drop_sessions;
  std::chrono::steady_clock::duration drop_limit = std::chrono::seconds(5);
  std::chrono::steady_clock::duration draft_limit = DRAFT_SAVE_LIMIT;
};

struct ExitVerdict {
  bool allow = false;       // let the exit happen
  bool start_quit = false;  // this refusal is the first: hide and quit
};

// Main thread. Decides one exit request and records the first refusal.
ExitVerdict decide_exit(std::optional<int> code, ShellFlags& flags);

// The exit hook: on the first refusal hides window "main" and starts
// quit_app_task on the runtime.
bool on_exit_request(Desktop& desktop, ShellFlags& flags, const QuitSteps& steps, std::optional<int> code);

// Keep the page's open draft (bounded), flush, stop, drop (bounded), set
// `quitting`, then ask to exit with 0.
boost::asio::awaitable<void> quit_app_task(Desktop& desktop, ShellFlags& flags, QuitSteps steps);

}  // namespace tw
