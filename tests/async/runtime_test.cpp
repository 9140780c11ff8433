#include "async/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace tw {
namespace {

// Process-wide state created before the runtime's first use and holding an
// object of it, as the session pool holds its sessions' sockets and timers.
struct EarlyHolder {
  std::optional<boost::asio::steady_timer> timer;
};

EarlyHolder& early_holder() {
  static EarlyHolder holder;
  return holder;
}

// The program stops the shared runtime and leaves; static destruction then
// ends the holder, whose timer reaches back into the runtime's services.
// Under the sanitizers a runtime destroyed first makes this a use after free.
TEST(RuntimeDeathTest, SharedRuntimeOutlivesStaticStateBuiltOnIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        early_holder();
        early_holder().timer.emplace(Runtime::shared().executor(), std::chrono::hours(1));
        early_holder().timer->async_wait([](auto) {});
        Runtime::shared().stop();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tw
