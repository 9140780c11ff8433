#include "net/stream_deadline.hpp"

#include <boost/asio/error.hpp>

#include <chrono>
#include <utility>

namespace tw {

namespace {

// A TLS read or write is several socket operations in turn; a cancel that
// lands between two of them finds nothing to stop, so an operation still
// running after its expiry is cancelled again this much later.
constexpr auto RECANCEL_AFTER = std::chrono::milliseconds(10);

}  // namespace

StreamDeadline::StreamDeadline(boost::asio::any_io_executor executor, std::function<void()> cancel)
    : shared_(std::make_shared<Shared>()), timer_(std::move(executor)), cancel_(std::move(cancel)) {
  shared_->owner = this;
}

StreamDeadline::~StreamDeadline() {
  std::lock_guard lock(shared_->mutex);
  shared_->owner = nullptr;
}

void StreamDeadline::start(Clock::time_point deadline) {
  std::lock_guard lock(shared_->mutex);
  deadline_ = deadline;
  watching_ = true;
  expired_ = false;
  if (!armed_ || deadline < armed_for_) arm(deadline);
}

bool StreamDeadline::finish() {
  std::lock_guard lock(shared_->mutex);
  watching_ = false;
  return expired_;
}

void StreamDeadline::arm(Clock::time_point at) {
  // Moving the expiry cancels an earlier wait; its handler may already be
  // queued as fired, so each wait carries its number and only the latest acts.
  timer_.expires_at(at);
  armed_ = true;
  armed_for_ = at;
  const auto wait = ++waits_;
  timer_.async_wait([shared = shared_, wait](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    std::lock_guard lock(shared->mutex);
    if (shared->owner != nullptr) shared->owner->fired(wait);
  });
}

void StreamDeadline::fired(std::uint64_t wait) {
  if (wait != waits_) return;
  armed_ = false;
  if (!watching_) return;
  const auto now = Clock::now();
  if (now < deadline_) {
    arm(deadline_);
    return;
  }
  expired_ = true;
  cancel_();
  arm(now + RECANCEL_AFTER);
}

}  // namespace tw
