/*
 * Reads the wall clock, so stamps can run backwards after the system time is adjusted.
 */
#include "store/clock.hpp"

#include <chrono>

namespace tw {

std::int64_t unix_millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tw
