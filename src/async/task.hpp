#pragma once
// Spawned tasks and their abortable handles. Each task runs on a strand of its
// own, so its steps never overlap even on a multi-threaded runtime, and an
// abort is delivered on that strand, where the task's cancellation slot lives.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/pending_wait.hpp"

namespace tw {

namespace detail {

struct TaskState {
  explicit TaskState(boost::asio::any_io_executor ex) : strand(std::move(ex)) {}

  void finish(std::exception_ptr error);
  // A wait for the end, or nullptr when the task has already ended.
  std::shared_ptr<PendingWait> add_joiner();

  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
  // Set by abort(); covers an abort that arrives before the task's first
  // step, when there is no cancellation state yet to deliver it to.
  std::atomic<bool> aborted{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<PendingWait>> joiners;
};

}  // namespace detail

// Dropping a handle detaches the task; only abort() stops it.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // Stops the task at the await it is in (or its next one): that await throws
  // operation_aborted and every later one does too, so the task unwinds and
  // its guards and streams are released. Safe from any thread; a finished
  // task is not affected.
  void abort() const;

  bool finished() const { return state_ && state_->finished.load(); }

  // Resumes once the task has ended, whether it completed, failed or was aborted.
  boost::asio::awaitable<void> join() const;

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Starts `make_task()` (a callable returning awaitable<void>) as a task on a
// new strand of `executor`.
template <typename F>
TaskHandle spawn(const boost::asio::any_io_executor& executor, F&& make_task) {
  static_assert(std::is_same_v<std::invoke_result_t<F&>, boost::asio::awaitable<void>>,
                "a task is a coroutine returning awaitable<void>");
  auto state = std::make_shared<detail::TaskState>(boost::asio::make_strand(executor));
  boost::asio::co_spawn(state->strand,
      [state, make = std::forward<F>(make_task)]() mutable -> boost::asio::awaitable<void> {
        if (state->aborted.load()) co_return;
        co_await make();
      },
      boost::asio::bind_cancellation_slot(state->signal.slot(),
                                          [state](std::exception_ptr error) { state->finish(error); }));
  return TaskHandle(state);
}

}  // namespace tw
