/*
 * Lets others wait for a task or cancel it: join parks a wait that finish completes, and returns
 * at once for an empty handle or a finished task.
 */
#include "async/task.hpp"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace tw {

namespace detail {

void TaskState::finish(std::exception_ptr) {
  std::vector<std::shared_ptr<PendingWait>> waiting;
  {
    // add_joiner takes the same lock, so a joiner is either in this list or sees the flag; none is
    // left waiting.
    std::lock_guard lock(mutex);
    finished.store(true);
    waiting.swap(joiners);
  }
  for (auto& joiner : waiting) joiner->complete();
}

std::shared_ptr<PendingWait> TaskState::add_joiner() {
  std::lock_guard lock(mutex);
  if (finished.load()) return nullptr;
  auto wait = PendingWait::create();
  joiners.push_back(wait);
  return wait;
}

}  // namespace detail

void TaskHandle::abort() const {
  if (!state_ || state_->finished.load()) return;
  state_->aborted.store(true);
  // Emitted on the strand, as a cancellation signal is not thread-safe; the task may finish before
  // this runs, hence the second check.
  boost::asio::post(state_->strand, [state = state_] {
    if (!state->finished.load()) state->signal.emit(boost::asio::cancellation_type::all);
  });
}

boost::asio::awaitable<void> TaskHandle::join() const {
  auto wait = state_ ? state_->add_joiner() : nullptr;
  if (!wait) co_return;
  if (auto ec = co_await wait->wait()) throw boost::system::system_error(ec);
}

}  // namespace tw
