/*
 * Lets time be frozen and stepped by hand. A wait started while the clock is held registers its
 * expiry here, and its mark removes that expiry once the handler owning it is gone, which is what
 * a step blocks on.
 */
#include "async/clock.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

namespace tw {

namespace clock_detail {

std::atomic<bool> held{false};
std::atomic<std::chrono::steady_clock::rep> held_at{0};

namespace {

// The timers waiting while the clock is held, by expiry.
struct Waits {
  std::mutex mutex;
  std::condition_variable changed;
  std::multiset<Clock::time_point> expiries;
};

// Never destroyed, so a mark dropped during static destruction still finds it.
Waits& waits() {
  static auto* w = new Waits();
  return *w;
}

struct WaitMark {
  explicit WaitMark(std::multiset<Clock::time_point>::iterator in) : at(in) {}
  WaitMark(const WaitMark&) = delete;
  WaitMark& operator=(const WaitMark&) = delete;
  std::multiset<Clock::time_point>::iterator at;
  ~WaitMark() {
    auto& w = waits();
    {
      std::lock_guard lock(w.mutex);
      w.expiries.erase(at);
    }
    w.changed.notify_all();
  }
};

}  // namespace

std::shared_ptr<void> watch_wait(std::chrono::steady_clock::time_point expiry) {
  if (!held.load(std::memory_order_acquire)) return {};
  auto& w = waits();
  std::lock_guard lock(w.mutex);
  return std::make_shared<WaitMark>(w.expiries.insert(expiry));
}

}  // namespace clock_detail

void hold_clock() {
  // Stored before the flag, so a reader that sees the clock held also sees this time.
  clock_detail::held_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
  clock_detail::held.store(true, std::memory_order_release);
}

void release_clock() { clock_detail::held.store(false, std::memory_order_release); }

bool clock_is_held() { return clock_detail::held.load(std::memory_order_acquire); }

bool move_clock_on(Clock::duration by, std::chrono::milliseconds settle_limit) {
  clock_detail::held_at.fetch_add(by.count(), std::memory_order_acq_rel);
  const auto now = Clock::now();
  auto& w = clock_detail::waits();
  std::unique_lock lock(w.mutex);
  // An expiry equal to the new time counts as due: after a move to 10 s, a wait for 10 s must go,
  // while one for 11 s may stay.
  return w.changed.wait_for(lock, settle_limit, [&] { return w.expiries.empty() || *w.expiries.begin() > now; });
}

}  // namespace tw
