#pragma once
// The clock that every limit and timer of the program reads: the steady
// clock, which a test of a limit may hold still and move on by hand, so that
// what the test checks does not depend on how fast a loaded machine runs.
// Unheld, a reading costs one atomic load more than the steady clock's.
//
// Its time points are the steady clock's own. Code that measures a limit
// reads Clock::now() and waits on a Timer, never on the steady clock itself:
// a held clock would not move it.

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/consign.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace tw {

namespace clock_detail {
extern std::atomic<bool> held;
extern std::atomic<std::chrono::steady_clock::rep> held_at;
// Counts the wait until its handler is gone, while the clock is held; null otherwise.
std::shared_ptr<void> watch_wait(std::chrono::steady_clock::time_point expiry);
}  // namespace clock_detail

struct Clock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    if (clock_detail::held.load(std::memory_order_acquire)) {
      return time_point(duration(clock_detail::held_at.load(std::memory_order_acquire)));
    }
    return std::chrono::steady_clock::now();
  }
};

// A held clock moves only by hand, which wakes no waiting thread: a timer
// then looks again this often whether its time has come.
inline constexpr Clock::duration HELD_CLOCK_POLL = std::chrono::milliseconds(1);

struct ClockWaitTraits {
  static Clock::duration to_wait_duration(const Clock::duration& d) {
    if (clock_detail::held.load(std::memory_order_relaxed)) return std::min(d, HELD_CLOCK_POLL);
    return d;
  }
  static Clock::duration to_wait_duration(const Clock::time_point& t) {
    const auto now = Clock::now();
    if (t <= now) return Clock::duration::zero();
    if (t - now > Clock::duration::max() / 2) return to_wait_duration(Clock::duration::max() / 2);
    return to_wait_duration(t - now);
  }
};

// A steady timer on Clock.
class Timer : public boost::asio::basic_waitable_timer<Clock, ClockWaitTraits> {
 public:
  using basic_waitable_timer::basic_waitable_timer;

  template <typename Token>
  auto async_wait(Token&& token) {
    return basic_waitable_timer::async_wait(
        boost::asio::consign(std::forward<Token>(token), clock_detail::watch_wait(expiry())));
  }
};

// For tests of a limit. From hold_clock() on, Clock::now() stands still
// until move_clock_on() moves it; release_clock() lets it run again.
void hold_clock();
void release_clock();
// Moves the held clock on by `by`, then waits until every timer that was
// waiting and is due by the new time has had its handler run, at most
// `settle_limit` of real time. False when one had not by then.
bool move_clock_on(Clock::duration by, std::chrono::milliseconds settle_limit);
bool clock_is_held();

}  // namespace tw
