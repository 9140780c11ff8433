/*
 * Checks how a coroutine hands a job to the blocking pool and gets its outcome back as a Result.
 * The first three cases run the caller on an io_context in the test thread, so thread ids and
 * captured locals can be compared once run() returns. The last one destroys the caller's runtime
 * while the job is still busy.
 */
#include "async/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "async/runtime.hpp"

namespace tw {
namespace {

TEST(BlockingPool, RunsOffTheCallerAndResumesOnIt) {
  BlockingPool pool(2);
  boost::asio::io_context io;
  std::thread::id job_thread;
  std::thread::id resumed_thread;
  // Starts as a valid 0, so seeing 42 proves that the job's value came through.
  Result<int> result = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        result = co_await pool.run([&] {
          job_thread = std::this_thread::get_id();
          return 42;
        });
        resumed_thread = std::this_thread::get_id();
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 42);
  EXPECT_NE(job_thread, std::this_thread::get_id());
  EXPECT_EQ(resumed_thread, std::this_thread::get_id());
}

TEST(BlockingPool, ThrowingJobBecomesBackgroundTaskFailed) {
  BlockingPool pool(1);
  boost::asio::io_context io;
  Result<int> result = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        result = co_await pool.run([]() -> int { throw std::runtime_error("boom"); });
      },
      boost::asio::detached);
  io.run();
  ASSERT_FALSE(result.ok());
  // The exception's own text, boom, does not reach the caller; a fixed message takes its place.
  EXPECT_EQ(format_command_error(result.error()), "Unknown: background task failed");
}

TEST(BlockingPool, VoidJob) {
  BlockingPool pool(1);
  boost::asio::io_context io;
  bool ran = false;
  bool ok = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto done = co_await pool.run([&] { ran = true; });
        ok = done.ok();
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ok);
}

// A job still running when its caller's runtime is torn down (a credential
// lookup at quit) ends later on the pool thread; its completion must not
// reach into the destroyed context, and the waiting task goes with it.
TEST(BlockingPool, AJobThatOutlivesTheRuntimeDoesNotResumeIntoIt) {
  BlockingPool pool(1);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto resumed = std::make_shared<std::atomic<bool>>(false);
  {
    Runtime runtime(1);
    boost::asio::co_spawn(
        runtime.executor(),
        [&pool, &started, released, resumed]() -> boost::asio::awaitable<void> {
          // The job refers to a promise declared outside the runtime's scope, since it goes on
          // running after that scope has ended.
          auto job = [&started, released] {
            started.set_value();
            released.wait();
            return 1;
          };
          co_await pool.run(std::move(job));
          *resumed = true;
        },
        boost::asio::detached);
    // Without this wait the runtime could be torn down before the job had begun, and the case
    // would test nothing.
    started.get_future().wait();
  }
  // The job may end only now, with the runtime gone. Joining the pool makes sure its completion
  // has been dealt with before the flag is read.
  release.set_value();
  pool.join();
  EXPECT_FALSE(*resumed);
}

}  // namespace
}  // namespace tw
