#pragma once
// One asynchronous wait that any thread may end exactly once. The waiting
// coroutine's cancellation (an abort, a lost deadline race) ends it too, so
// no wait built on it outlives its task.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tw {

class PendingWait : public std::enable_shared_from_this<PendingWait> {
 public:
  static std::shared_ptr<PendingWait> create() { return std::make_shared<PendingWait>(); }

  // Ends the wait with `ec`; returns false when it had already ended (by an
  // earlier call or by the waiter's cancellation).
  bool complete(boost::system::error_code ec = {}) {
    std::optional<ErasedHandler> handler;
    boost::asio::any_io_executor executor;
    {
      std::lock_guard lock(mutex_);
      if (done_) return false;
      done_ = true;
      result_ = ec;
      if (!handler_) return true;
      handler = std::move(handler_);
      handler_.reset();
      executor = std::move(executor_);
    }
    boost::asio::post(executor, [h = std::move(*handler), ec]() mutable { std::move(h)(ec); });
    return true;
  }

  // Ended without an error.
  bool succeeded() const {
    std::lock_guard lock(mutex_);
    return done_ && !result_;
  }

  // Resumes when the wait ends, with the error it was ended with
  // (operation_aborted when the waiter was cancelled). At most one waiter.
  boost::asio::awaitable<boost::system::error_code> wait() {
    // The caller owns this object across the wait; the initiation captures
    // only a plain pointer (g++ 12 mishandles temporaries with non-trivial
    // destructors inside a co_await expression).
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto initiation = [this](auto handler) { start(std::move(handler)); };
    auto [ec] = co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(initiation, token);
    co_return ec;
  }

 private:
  using ErasedHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  template <typename Handler>
  void start(Handler raw_handler) {
    boost::asio::any_io_executor executor =
        boost::asio::prefer(boost::asio::any_io_executor(boost::asio::get_associated_executor(raw_handler)),
                            boost::asio::execution::outstanding_work.tracked);
    // The type-erased handler takes over the caller's cancellation slot and
    // forwards it through a slot of its own, which is the one to listen on.
    ErasedHandler handler(std::move(raw_handler));
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this()](boost::asio::cancellation_type type) {
        if ((type & (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
                     boost::asio::cancellation_type::total)) == boost::asio::cancellation_type::none)
          return;
        if (auto self = weak.lock()) self->complete(boost::asio::error::operation_aborted);
      });
    }
    std::unique_lock lock(mutex_);
    if (done_) {
      auto ec = result_;
      lock.unlock();
      boost::asio::post(executor, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
      return;
    }
    handler_.emplace(std::move(handler));
    executor_ = std::move(executor);
  }

  mutable std::mutex mutex_;
  bool done_ = false;
  boost::system::error_code result_;
  std::optional<ErasedHandler> handler_;
  boost::asio::any_io_executor executor_;
};

}  // namespace tw
