#pragma once
// Holds the program's clock still for the life of the object (a test's), so
// that a limit under test passes only where the test moves the clock on:
// by hand, or by a fake server's K: steps.

#include <gtest/gtest.h>

#include <chrono>

#include "async/clock.hpp"

namespace tw::test {

class HeldClock {
 public:
  HeldClock() { hold_clock(); }
  ~HeldClock() { release_clock(); }
  HeldClock(const HeldClock&) = delete;
  HeldClock& operator=(const HeldClock&) = delete;

  // Moves the clock on; returns once every timer due by then has run.
  void move_on(Clock::duration by) {
    EXPECT_TRUE(move_clock_on(by, std::chrono::seconds(60))) << "timers due by then had not run after 60 s";
  }
};

}  // namespace tw::test
