#pragma once
// Waiting for another thread's event that the test can only look at, not be
// told of (an atomic flag, a fake's call log): the wait looks every
// millisecond. Its limit is a safety net far beyond any load; a test gone
// wrong fails there, naming what never came, instead of hanging until CTest
// ends the whole program.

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
                                std::chrono::milliseconds limit = POLL_LIMIT) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!happened()) {
    if (std::chrono::steady_clock::now() >= give_up) {
      return ::testing::AssertionFailure()
             << what << " never came: waited " << limit.count() << " ms";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tw::test
