#pragma once
// A mutex for coroutines: waiters queue in arrival order and are resumed one
// at a time; holding it across co_await blocks no thread. The lock is held by
// a guard, so a holder that is aborted releases it while unwinding, and a
// waiter that is aborted leaves the queue without ever taking it.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "async/pending_wait.hpp"

namespace tw {

class AsyncMutex;

class AsyncMutexGuard {
 public:
  AsyncMutexGuard() = default;
  AsyncMutexGuard(AsyncMutexGuard&& other) noexcept;
  AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept;
  AsyncMutexGuard(const AsyncMutexGuard&) = delete;
  AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;
  ~AsyncMutexGuard();

  bool owns_lock() const { return state_ != nullptr; }
  // Releases early; the next waiter in line takes over.
  void unlock();

 private:
  friend class AsyncMutex;
  struct State;
  explicit AsyncMutexGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class AsyncMutex {
 public:
  AsyncMutex();

  // Resumes holding the lock. Throws operation_aborted when the waiting task
  // is cancelled; the lock is then not taken.
  boost::asio::awaitable<AsyncMutexGuard> lock();

  // The lock at once, or an empty guard when it is held.
  AsyncMutexGuard try_lock();

  bool locked() const;

 private:
  // Takes the free lock (nullptr) or joins the queue.
  std::shared_ptr<PendingWait> enqueue();
  // Gives up a place in the queue after the waiter was cancelled.
  void abandon(const std::shared_ptr<PendingWait>& wait);

  std::shared_ptr<AsyncMutexGuard::State> state_;
};

struct AsyncMutexGuard::State {
  void release();

  mutable std::mutex mutex;
  bool locked = false;
  std::deque<std::shared_ptr<PendingWait>> waiters;
};

}  // namespace tw
