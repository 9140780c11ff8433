#include "async/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <thread>

namespace tw {
namespace {

TEST(BlockingPool, RunsOffTheCallerAndResumesOnIt) {
  BlockingPool pool(2);
  boost::asio::io_context io;
  std::thread::id job_thread;
  std::thread::id resumed_thread;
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

}  // namespace
}  // namespace tw
