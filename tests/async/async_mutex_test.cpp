/*
 * Checks that the coroutine mutex hands over in order, survives aborts and timeouts, and excludes
 * across threads. Most cases run on a single io_context: one task holds the lock while others
 * queue, and a timed task then aborts somebody or sets a flag. A log written right after each
 * acquisition gives the order of ownership. The last case moves to a runtime with four workers and
 * counts overlaps instead.
 */
#include "async/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "async/deadline.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

asio::awaitable<void> sleep_for(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Holds the lock until `release` is set, polling on a short timer.
asio::awaitable<void> hold_until(AsyncMutex& mutex, const bool& release, std::vector<std::string>& log,
                                 std::string name) {
  // The guard lives in the coroutine frame, so the lock is given back both when the loop ends and
  // when an abort unwinds the frame.
  auto guard = co_await mutex.lock();
  log.push_back(name);
  while (!release) co_await sleep_for(1ms);
}

asio::awaitable<void> take_once(AsyncMutex& mutex, std::vector<std::string>& log, std::string name) {
  auto guard = co_await mutex.lock();
  log.push_back(name);
  co_await sleep_for(1ms);
}

TEST(AsyncMutex, HandsOverInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::string> log;
  bool release = false;
  spawn(io.get_executor(), [&] { return hold_until(mutex, release, log, "first"); });
  for (std::string name : {"b", "c", "d", "e"}) {
    // The name is copied because the loop variable ends with its pass, while the task goes on
    // needing the text.
    spawn(io.get_executor(), [&, name] { return take_once(mutex, log, name); });
  }
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    // The pause lets the four takers queue behind the holder before it lets go.
    co_await sleep_for(20ms);
    release = true;
  });
  // The call returns as soon as no work is left, so ten seconds is a cap for a hang and not the
  // usual duration.
  io.run_for(10s);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "b", "c", "d", "e"}));
  EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, AbortedHolderReleasesTheLock) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::string> log;
  // Nothing sets this flag, so the holder can leave its loop only by being aborted.
  bool never = false;
  auto holder = spawn(io.get_executor(), [&] { return hold_until(mutex, never, log, "holder"); });
  spawn(io.get_executor(), [&] { return take_once(mutex, log, "next"); });
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    co_await sleep_for(20ms);
    holder.abort();
  });
  io.run_for(10s);
  EXPECT_TRUE(holder.finished());
  EXPECT_EQ(log, (std::vector<std::string>{"holder", "next"}));
  EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, AbortedWaiterLeavesTheQueue) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::string> log;
  bool release = false;
  spawn(io.get_executor(), [&] { return hold_until(mutex, release, log, "holder"); });
  auto quitter = spawn(io.get_executor(), [&] { return take_once(mutex, log, "quitter"); });
  spawn(io.get_executor(), [&] { return take_once(mutex, log, "patient"); });
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    co_await sleep_for(10ms);
    // At this point the quitter waits ahead of the patient task. If its place stayed in the queue,
    // the later release could hand the lock to a task that is gone.
    quitter.abort();
    co_await sleep_for(10ms);
    release = true;
  });
  io.run_for(10s);
  EXPECT_EQ(log, (std::vector<std::string>{"holder", "patient"}));
  EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, DeadlineOnTheWaitGivesUpWithoutTakingTheLock) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::string> log;
  bool release = false;
  // Empty until the waiting task gets past its deadline, so comparing with false also proves that
  // it resumed.
  std::optional<bool> got;
  spawn(io.get_executor(), [&] { return hold_until(mutex, release, log, "holder"); });
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto guard = co_await with_deadline(10ms, mutex.lock());
    got = guard.has_value();
    release = true;
  });
  io.run_for(10s);
  EXPECT_EQ(got, false);
  EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, ExcludesAcrossWorkerThreadsWhileTasksAreAborted) {
  Runtime runtime(4);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> completed{0};
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 32; ++i) {
    tasks.push_back(spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
      for (int round = 0; round < 20; ++round) {
        auto guard = co_await mutex.lock();
        // The old value is the number of tasks already inside; anything but zero means two held
        // the lock together. The counter drops before the guard unlocks, because locals are
        // destroyed in reverse order.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        // Leaves the count right when an abort unwinds the sleep below.
        struct Leave {
          std::atomic<int>& count;
          ~Leave() { count.fetch_sub(1); }
        } leave{inside};
        co_await sleep_for(std::chrono::microseconds(50));
      }
      completed.fetch_add(1);
    }));
  }
  // Indices 0, 3, up to 30 make 11 aborted tasks, which leaves 32 - 11 = 21 that must complete. An
  // aborted task may have finished earlier, hence the lower bound below.
  for (std::size_t i = 0; i < tasks.size(); i += 3) tasks[i].abort();
  std::atomic<bool> all_done{false};
  spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
    for (auto& task : tasks) co_await task.join();
    all_done = true;
  });
  // The test thread cannot await the joins, so it polls a flag for at most about 2000 times 5 ms,
  // or ten seconds.
  for (int i = 0; i < 2000 && !all_done; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(all_done);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GE(completed.load(), 21);
  EXPECT_FALSE(mutex.locked());
}

}  // namespace
}  // namespace tw
