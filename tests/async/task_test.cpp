/*
 * Checks what abort, join and deadlines do to spawned coroutines, including one that waits for the
 * blocking pool. A task under test is parked on a wait far longer than the run, and a second task
 * on the same io_context aborts it after a few milliseconds. Flags captured by reference record
 * which points were reached.
 */
#include "async/task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <thread>

#include "async/blocking_pool.hpp"
#include "async/deadline.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

asio::awaitable<void> pause_for(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(Task, AbortStopsALongWaitAndWakesJoiners) {
  asio::io_context io;
  bool reached_end = false;
  bool unwound = false;
  auto task = spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    // Its destructor runs when the frame is destroyed, which shows that an abort cleans up locals
    // and does not merely leave the coroutine parked.
    struct Unwind {
      bool& flag;
      ~Unwind() { flag = true; }
    } unwind{unwound};
    co_await pause_for(1h);
    reached_end = true;
  });
  bool joined = false;
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    co_await pause_for(5ms);
    task.abort();
    co_await task.join();
    joined = true;
  });
  auto start = Clock::now();
  io.run_for(10s);
  // The run is capped at ten seconds, so ending in under five shows that the abort removed the
  // one-hour timer from the pending work.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(task.finished());
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(reached_end);
  EXPECT_TRUE(joined);
}

TEST(Task, AbortedTaskThatSwallowsTheErrorStillStopsAtItsNextWait) {
  asio::io_context io;
  int waits_survived = 0;
  auto task = spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    try {
      co_await pause_for(1h);
    } catch (...) {
    }
    // The catch above has swallowed the first interruption. This second wait must be cut short as
    // well, or the task would outlast the run and finished() would be false.
    co_await pause_for(1h);
    ++waits_survived;
  });
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    co_await pause_for(5ms);
    task.abort();
  });
  io.run_for(10s);
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(waits_survived, 0);
}

TEST(Task, AbortBeforeTheFirstStepAndAfterTheEnd) {
  asio::io_context io;
  bool ran = false;
  auto early = spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    co_await pause_for(1ms);
    ran = true;
  });
  // The io_context has not run yet, so the abort comes before the 1 ms wait can end.
  early.abort();
  auto done = spawn(io.get_executor(), []() -> asio::awaitable<void> { co_return; });
  io.run_for(10s);
  done.abort();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(early.finished());
  EXPECT_TRUE(done.finished());
}

TEST(Deadline, ValueWithinTheLimitNothingAfterIt) {
  asio::io_context io;
  std::optional<int> quick;
  // Starts with a value, so an empty result must have come from the deadline.
  std::optional<int> slow = 0;
  bool void_in_time = false;
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto value_after = [](Clock::duration d, int v) -> asio::awaitable<int> {
      co_await pause_for(d);
      co_return v;
    };
    quick = co_await with_deadline(1s, value_after(1ms, 7));
    slow = co_await with_deadline(10ms, value_after(1h, 8));
    void_in_time = co_await with_deadline(1s, pause_for(1ms));
  });
  io.run_for(10s);
  EXPECT_EQ(quick, 7);
  EXPECT_EQ(slow, std::nullopt);
  EXPECT_TRUE(void_in_time);
}

TEST(BlockingPool, AbortedCallerDoesNotWaitForTheJob) {
  BlockingPool pool(1);
  asio::io_context io;
  std::atomic<bool> release{false};
  std::atomic<bool> job_done{false};
  bool resumed = false;
  auto task = spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto r = co_await pool.run([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      job_done = true;
      return 1;
    });
    resumed = true;
  });
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    co_await pause_for(5ms);
    task.abort();
  });
  // Returns while the job still spins on the pool thread, because release is set only afterwards.
  // The caller's end therefore does not depend on the job's.
  io.run_for(10s);
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(resumed);
  release = true;
  // The job uses locals of this test by reference, so it has to end before they do; the join also
  // makes job_done final.
  pool.join();
  EXPECT_TRUE(job_done);
}

}  // namespace
}  // namespace tw
