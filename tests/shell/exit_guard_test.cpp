/*
 * Checks how the shell holds back an exit until its quit work is done. decide_exit is tested alone
 * as a table; on_exit_request is driven through the whole sequence against a FakeDesktop on a
 * local io_context. A refused request hides the window, asks the page to save its draft, then goes
 * through flush_ops, stop_watchers and drop_sessions before request_exit. The coroutine steps
 * advance only inside io.run(), so the sequence tests make a request, run the context and then
 * compare the recorded order. ShellFlags carries what one request leaves behind for the next, so
 * one object is kept for a whole simulated run.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "shell/exit_guard.hpp"
#include "shell/fake_desktop.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;

TEST(DecideExit, RefusesUntilQuittingExceptRestartAndStartsOneQuit) {
  struct Step {
    const char* name;
    std::optional<int> code;
    bool quitting_before;
    bool allow;
    bool start_quit;
  };
  // One run of the program, in order.
  const std::vector<Step> steps = {
      {"restart passes at once", RESTART_CODE, false, true, false},
      {"first close", 0, false, false, true},
      {"second quit does nothing", 0, false, false, false},
      {"code 1", 1, false, false, false},
      {"no code", std::nullopt, false, false, false},
      {"restart while quitting", RESTART_CODE, false, true, false},
      {"after the sequence", 0, true, true, false},
  };
  // Shared by all rows, because they build on each other: "first close" and "second quit does
  // nothing" pass the same code 0 with quitting unset, yet just the first expects start_quit. A
  // fresh object per row would lose that memory.
  ShellFlags flags;
  for (const Step& s : steps) {
    if (s.quitting_before) flags.quitting = true;
    const ExitVerdict v = decide_exit(s.code, flags);
    EXPECT_EQ(v.allow, s.allow) << s.name;
    EXPECT_EQ(v.start_quit, s.start_quit) << s.name;
  }
}

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
  // The timer lives in the coroutine frame, so it stays valid while the wait is suspended and is
  // cancelled if the frame is destroyed first.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(QuitSequence, FlushesStopsDropsWithinItsLimitThenExits) {
  boost::asio::io_context io;
  FakeDesktop desktop(io.get_executor());
  ShellFlags flags;
  std::vector<std::string> order;
  bool exit_seen_quitting = false;

  QuitSteps steps;
  steps.flush_ops = [&]() -> boost::asio::awaitable<void> {
    co_await sleep_for(10ms);
    order.push_back("flush");
  };
  steps.stop_watchers = [&] { order.push_back("stop"); };
  // A server that never answers its logout.
  steps.drop_sessions = [&]() -> boost::asio::awaitable<void> {
    order.push_back("drop");
    co_await sleep_for(1h);
    order.push_back("dropped");
  };
  // Far below the one-hour sleep in drop_sessions, so the sequence has to give up on the drop to
  // reach its exit.
  steps.drop_limit = 50ms;

  EXPECT_FALSE(on_exit_request(desktop, flags, steps, 0));
  EXPECT_FALSE(on_exit_request(desktop, flags, steps, 0));  // a second quit changes nothing
  const auto started = std::chrono::steady_clock::now();
  // run() returns once the context has no work left; an hour-long wait still pending would carry
  // it far past the 10 s bound below.
  io.run();
  exit_seen_quitting = flags.quitting.load();

  // "dropped" is absent because the drop was abandoned during its sleep.
  EXPECT_EQ(order, (std::vector<std::string>{"flush", "stop", "drop"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(exit_seen_quitting);
  // Hidden at the first refusal, before any of the work; one exit at the end.
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"hide", "save-draft", "exit:0"}));
  // With quitting set, the same code 0 that was refused twice above now passes.
  EXPECT_TRUE(on_exit_request(desktop, flags, steps, 0));
}

// A second Quit while the operations are being committed must not end the
// program with some of them still uncommitted.
TEST(QuitSequence, QuittingIsMarkedOnlyAfterTheFlush) {
  boost::asio::io_context io;
  FakeDesktop desktop(io.get_executor());
  ShellFlags flags;
  QuitSteps steps;
  std::vector<std::string> seen;
  // Sleeps on both sides of the nested request, so the second Quit lands in the middle of the
  // commit, before "flushed" is recorded. It passes the same flags and steps as the outer request,
  // as a real second Quit would.
  steps.flush_ops = [&]() -> boost::asio::awaitable<void> {
    co_await sleep_for(5ms);
    seen.push_back(flags.quitting.load() ? "quitting during the flush" : "not yet quitting");
    seen.push_back(on_exit_request(desktop, flags, steps, 0) ? "second quit let through" : "second quit refused");
    co_await sleep_for(5ms);
    seen.push_back("flushed");
  };
  steps.stop_watchers = [&] { seen.push_back(flags.quitting.load() ? "stop after quitting" : "stop"); };

  EXPECT_FALSE(on_exit_request(desktop, flags, steps, 0));
  io.run();
  // The plain "stop" also pins that the flag is still unset when the watchers are stopped, so it
  // is raised later than that step.
  EXPECT_EQ(seen, (std::vector<std::string>{"not yet quitting", "second quit refused", "flushed", "stop"}));
  EXPECT_TRUE(flags.quitting.load());
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"hide", "save-draft", "exit:0"}));
}

// The page keeps what was typed since its last autosave before the deferred
// operations are committed; a page that never answers must not hold the end.
TEST(QuitSequence, WaitsForThePageToKeepItsDraftWithinItsLimit) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> answer_after;  // none: the page never answers
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"answers at once", 0ms, {"asked", "kept", "flush"}},
      {"answers after a while", 30ms, {"asked", "kept", "flush"}},
      {"never answers", std::nullopt, {"asked", "flush"}},
  };
  for (const Case& c : cases) {
    boost::asio::io_context io;
    FakeDesktop desktop(io.get_executor());
    ShellFlags flags;
    std::vector<std::string> order;
    // Holds the page's answer beyond the wait, so that it can be given after the sequence has
    // ended.
    std::function<void()> unanswered;
    desktop.page_saves = [&](std::function<void()> done) {
      order.push_back("asked");
      if (!c.answer_after) {
        unanswered = std::move(done);
        return;
      }
      // The page answers from the main thread, not from the quit's strand.
      boost::asio::co_spawn(
          io,
          [&order, ms = *c.answer_after, done = std::move(done)]() -> boost::asio::awaitable<void> {
            // co_spawn keeps the lambda until the coroutine ends, so its captures survive this
            // wait. Even 0ms goes through the timer, so the answer comes after save_open_draft has
            // returned.
            co_await sleep_for(ms);
            order.push_back("kept");
            done();
          },
          boost::asio::detached);
    };
    QuitSteps steps;
    // Leaves ample room for the 30ms answer, while the silent page costs its row about half a
    // second.
    steps.draft_limit = 500ms;
    steps.flush_ops = [&]() -> boost::asio::awaitable<void> {
      order.push_back("flush");
      co_return;
    };

    EXPECT_FALSE(on_exit_request(desktop, flags, steps, 0)) << c.name;
    const auto started = std::chrono::steady_clock::now();
    io.run();
    EXPECT_EQ(order, c.order) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
    EXPECT_TRUE(flags.quitting.load()) << c.name;
    EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"hide", "save-draft", "exit:0"})) << c.name;
    // An answer that comes after the wait was given up changes nothing.
    if (unanswered) unanswered();
    // A context whose run() ended for lack of work stays stopped; without the restart, the next
    // run() would return at once and hide work started by the late answer.
    io.restart();
    io.run();
    EXPECT_EQ(order, c.order) << c.name;
  }
}

TEST(QuitSequence, RestartNeverStartsTheSequence) {
  boost::asio::io_context io;
  FakeDesktop desktop(io.get_executor());
  ShellFlags flags;
  bool flushed = false;
  QuitSteps steps;
  steps.flush_ops = [&]() -> boost::asio::awaitable<void> {
    flushed = true;
    co_return;
  };
  EXPECT_TRUE(on_exit_request(desktop, flags, steps, RESTART_CODE));
  io.run();
  EXPECT_FALSE(flushed);
  // No "hide" and no "exit": the restart is let through by the return value alone.
  EXPECT_TRUE(desktop.calls().empty());
}

}  // namespace
}  // namespace tw
