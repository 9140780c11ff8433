#include "shell/exit_guard.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

#include "async/deadline.hpp"
#include "async/task.hpp"

namespace tw {

namespace {

// Resumes once the page has answered. The answer may come from any thread
// and after the wait was given up; the timer it cancels outlives both.
boost::asio::awaitable<void> page_saved_draft(Desktop& desktop) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto answered = std::make_shared<boost::asio::steady_timer>(executor, Clock::time_point::max());
  desktop.save_open_draft([answered, executor] {
    boost::asio::post(executor, [answered] { answered->cancel(); });
  });
  boost::system::error_code ec;
  co_await answered->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

}  // namespace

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
  // What was typed since the page's last autosave is kept before anything
  // ends; a page that does not answer delays the end by the limit at most.
  (void)co_await with_deadline(steps.draft_limit, page_saved_draft(desktop));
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
