#pragma once
// Waiting for another thread's or process's event that the test can only
// look at, not be told of (an atomic flag, a fake's call log, a server's
// files): the wait looks every millisecond, or after a longer pause where a
// look costs more than a load. Its limit is a safety net far beyond any
// load; a test gone wrong fails there, naming what never came, instead of
// hanging until CTest ends the whole program.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace tw::test {

inline constexpr std::chrono::seconds POLL_LIMIT{60};

// Success once `happened()` holds; a failure naming `what` when it still did
// not after `limit`. For ASSERT_TRUE.
template <typename Happened>
::testing::AssertionResult came(std::string_view what, Happened happened,
                                std::chrono::milliseconds limit = POLL_LIMIT,
                                std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!happened()) {
    if (std::chrono::steady_clock::now() >= give_up) {
      return ::testing::AssertionFailure()
             << what << " never came: waited " << limit.count() << " ms";
    }
    std::this_thread::sleep_for(pause);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tw::test
