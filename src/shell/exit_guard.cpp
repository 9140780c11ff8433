#include "shell/exit_guard.hpp"

#include "async/deadline.hpp"
#include "async/task.hpp"

namespace tw {

ExitVerdict decide_exit(std::optional<int> code, ShellFlags& flags) {
  if (code && *code == RESTART_CODE) return {.allow = true, .start_quit = false};
  if (flags.quitting.load()) return {.allow = true, .start_quit = false};
  const bool already = flags.exit_hidden_once.exchange(true);
  return {.allow = false, .start_quit = !already};
}

bool on_exit_request(Desktop& desktop, ShellFlags& flags, const QuitSteps& steps, std::optional<int> code) {
  const ExitVerdict verdict = decide_exit(code, flags);
  if (verdict.start_quit) {
    desktop.hide_main_window();
    spawn(desktop.executor(), [&desktop, &flags, steps]() { return quit_app_task(desktop, flags, steps); });
  }
  return verdict.allow;
}

boost::asio::awaitable<void> quit_app_task(Desktop& desktop, ShellFlags& flags, QuitSteps steps) {
  if (steps.flush_ops) co_await steps.flush_ops();
  if (steps.stop_watchers) steps.stop_watchers();
  if (steps.drop_sessions) {
    // A server that does not answer its logout delays the end by the limit
    // at most; the closing left is abandoned.
    (void)co_await with_deadline(steps.drop_limit, steps.drop_sessions());
  }
  flags.quitting.store(true);
  desktop.request_exit(0);
}

}  // namespace tw
