#include "async/async_mutex.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace tw {

void AsyncMutexGuard::State::release() {
  for (;;) {
    std::shared_ptr<PendingWait> next;
    {
      std::lock_guard lock(mutex);
      if (waiters.empty()) {
        locked = false;
        return;
      }
      next = std::move(waiters.front());
      waiters.pop_front();
    }
    // A waiter whose task was cancelled meanwhile refuses the hand-over; the
    // lock then goes to the one behind it.
    if (next->complete()) return;
  }
}

AsyncMutexGuard::AsyncMutexGuard(AsyncMutexGuard&& other) noexcept : state_(std::move(other.state_)) {}

AsyncMutexGuard& AsyncMutexGuard::operator=(AsyncMutexGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutexGuard::~AsyncMutexGuard() { unlock(); }

void AsyncMutexGuard::unlock() {
  if (auto state = std::move(state_)) state->release();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<AsyncMutexGuard::State>()) {}

AsyncMutexGuard AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return {};
  state_->locked = true;
  return AsyncMutexGuard(state_);
}

bool AsyncMutex::locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

std::shared_ptr<PendingWait> AsyncMutex::enqueue() {
  std::lock_guard lock(state_->mutex);
  if (!state_->locked) {
    state_->locked = true;
    return nullptr;
  }
  auto wait = PendingWait::create();
  state_->waiters.push_back(wait);
  return wait;
}

void AsyncMutex::abandon(const std::shared_ptr<PendingWait>& wait) {
  {
    std::lock_guard lock(state_->mutex);
    for (auto it = state_->waiters.begin(); it != state_->waiters.end(); ++it) {
      if (*it == wait) {
        state_->waiters.erase(it);
        return;
      }
    }
  }
  // Not queued any more: release() popped this waiter. Either it is still
  // about to complete it (then this abort wins and release() moves on), or
  // it already handed the lock over, which is passed on here.
  if (!wait->complete(boost::asio::error::operation_aborted) && wait->succeeded()) state_->release();
}

boost::asio::awaitable<AsyncMutexGuard> AsyncMutex::lock() {
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  auto wait = enqueue();
  if (wait) {
    auto ec = co_await wait->wait();
    if (ec || cancellation.cancelled() != boost::asio::cancellation_type::none) {
      abandon(wait);
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }
  co_return AsyncMutexGuard(state_);
}

}  // namespace tw
