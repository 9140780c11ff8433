#pragma once
// The one timer of a stream. Every read and write states its deadline by
// storing it; the timer is armed only when it is idle or must fire sooner,
// so the steady flow of reads of a long response costs no timer operation.
// When it fires before the stored deadline (which moved later meanwhile) it
// re-arms itself to it; when it fires at or after it while an operation is
// watched, it marks the operation expired and cancels it.
//
// Between operations the timer stays armed for the last deadline, so it
// waits on the shared runtime rather than on the stream's own executor: an
// idle stream must not keep a caller's io_context::run() from returning. The
// timer's handler may thus run beside the stream's own coroutine: the state,
// the cancel and anything the owner runs through exclusive() share one lock.

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "async/deadline.hpp"

namespace tw {

class StreamDeadline {
 public:
  // `cancel` stops the watched operation; it runs with the lock held.
  StreamDeadline(boost::asio::any_io_executor executor, std::function<void()> cancel);
  // A handler still queued afterwards finds nothing to act on.
  ~StreamDeadline();
  StreamDeadline(const StreamDeadline&) = delete;
  StreamDeadline& operator=(const StreamDeadline&) = delete;

  // Watches the operation about to start, which must end by `deadline`.
  void start(Clock::time_point deadline);
  // Ends the watch; true when the deadline passed and the operation was cancelled.
  bool finish();

  // Runs `f` where no expiry can cancel at the same time (closing the socket).
  template <typename F>
  void exclusive(F&& f) {
    std::lock_guard lock(shared_->mutex);
    f();
  }

 private:
  struct Shared {
    std::mutex mutex;
    StreamDeadline* owner = nullptr;
  };

  void arm(Clock::time_point at);
  void fired(std::uint64_t wait);

  std::shared_ptr<Shared> shared_;
  Timer timer_;
  std::function<void()> cancel_;
  Clock::time_point deadline_{};
  Clock::time_point armed_for_{};
  std::uint64_t waits_ = 0;
  bool armed_ = false;
  bool watching_ = false;
  bool expired_ = false;
};

}  // namespace tw
