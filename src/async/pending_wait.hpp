#pragma once
// One asynchronous wait that any thread may end exactly once. The waiting
// coroutine's cancellation (an abort, a lost deadline race) ends it too, so
// no wait built on it outlives its task. A wait whose waiter's execution
// context shuts down first (a runtime torn down while a blocking job still
// runs) ends with it: the waiting task is destroyed with the context, and a
// later end no longer reaches into it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tw {

class PendingWait;

namespace detail {

// The waits parked on one execution context. The context shuts its services
// down before it frees anything, this one before its scheduler (which it
// joined later), so the parked waits end while their executors still work.
class PendingWaitRegistry : public boost::asio::execution_context::service {
 public:
  using key_type = PendingWaitRegistry;
  inline static boost::asio::execution_context::id id;

  struct State {
    std::mutex mutex;
    bool open = true;
    std::unordered_set<PendingWait*> parked;
  };

  explicit PendingWaitRegistry(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context), state_(std::make_shared<State>()) {}

  const std::shared_ptr<State>& state() const { return state_; }

 private:
  void shutdown() override;

  std::shared_ptr<State> state_;
};

}  // namespace detail

class PendingWait : public std::enable_shared_from_this<PendingWait> {
 public:
  static std::shared_ptr<PendingWait> create() { return std::make_shared<PendingWait>(); }

  PendingWait() = default;
  PendingWait(const PendingWait&) = delete;
  PendingWait& operator=(const PendingWait&) = delete;
  ~PendingWait() {
    if (registry_) {
      std::lock_guard lock(registry_->mutex);
      registry_->parked.erase(this);
    }
  }

  // Ends the wait with `ec`; returns false when it had already ended (by an
  // earlier call or by the waiter's cancellation).
  bool complete(boost::system::error_code ec = {}) {
    // The waiter may park between the two looks below; then its registry's
    // lock is taken first and the look repeated, so a parked wait never
    // ends without leaving its registry.
    for (;;) {
      std::shared_ptr<detail::PendingWaitRegistry::State> parked_on;
      {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        parked_on = registry_;
      }
      // While the registry's lock is held the waiter's context cannot shut
      // down, so the post and the release of its work guard below reach a
      // live context.
      std::unique_lock<std::mutex> registry_lock;
      if (parked_on) registry_lock = std::unique_lock(parked_on->mutex);
      std::optional<ErasedHandler> handler;
      boost::asio::any_io_executor executor;
      {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        if (registry_ != parked_on) continue;
        done_ = true;
        result_ = ec;
        if (!handler_) return true;
        handler = std::move(handler_);
        handler_.reset();
        executor = std::move(executor_);
        registry_.reset();
      }
      if (parked_on) parked_on->parked.erase(this);
      boost::asio::post(executor, [h = std::move(*handler), ec]() mutable { std::move(h)(ec); });
      executor = {};
      return true;
    }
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
    auto registry = boost::asio::use_service<detail::PendingWaitRegistry>(
                        boost::asio::query(executor, boost::asio::execution::context))
                        .state();
    std::unique_lock registry_lock(registry->mutex);
    std::unique_lock lock(mutex_);
    if (done_ || !registry->open) {
      auto ec = done_ ? result_ : boost::asio::error::operation_aborted;
      done_ = true;
      lock.unlock();
      registry_lock.unlock();
      boost::asio::post(executor, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
      return;
    }
    handler_.emplace(std::move(handler));
    executor_ = std::move(executor);
    registry_ = registry;
    registry->parked.insert(this);
  }

  friend class detail::PendingWaitRegistry;

  // The context is shutting down: the wait ends unobserved, and its handler
  // (the waiting task) is handed back to be destroyed outside the locks.
  std::optional<ErasedHandler> orphan() {
    std::lock_guard lock(mutex_);
    done_ = true;
    result_ = boost::asio::error::operation_aborted;
    registry_.reset();
    executor_ = {};
    std::optional<ErasedHandler> handler = std::move(handler_);
    handler_.reset();
    return handler;
  }

  mutable std::mutex mutex_;
  bool done_ = false;
  boost::system::error_code result_;
  std::optional<ErasedHandler> handler_;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<detail::PendingWaitRegistry::State> registry_;
};

inline void detail::PendingWaitRegistry::shutdown() {
  std::vector<PendingWait::ErasedHandler> orphans;
  {
    std::lock_guard lock(state_->mutex);
    state_->open = false;
    for (PendingWait* wait : state_->parked) {
      if (auto handler = wait->orphan()) orphans.push_back(std::move(*handler));
    }
    state_->parked.clear();
  }
  // Destroying a waiting task may destroy waits (and take the lock above).
  orphans.clear();
}

}  // namespace tw
