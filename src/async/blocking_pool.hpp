#pragma once
// Work that blocks a thread (credential-store calls, attachment file reads,
// the start-up purge) runs here, so the runtime's workers never wait on it.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "records/error.hpp"

namespace tw {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads = 4);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // The process-wide pool, created on first use.
  static BlockingPool& shared();

  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // Fire-and-forget job; an exception is logged as "background task failed".
  void spawn(std::function<void()> job);

  // Runs `job` on the pool and resumes the awaiting coroutine on its own
  // executor with the job's result. A job that throws yields the error
  // "unknown" with the detail "background task failed".
  // Name the job before awaiting: g++ 12 destroys temporaries with
  // non-trivial destructors (a lambda capturing strings) twice when they are
  // created inside a co_await expression.
  template <typename F, typename R = std::invoke_result_t<F&>>
  boost::asio::awaitable<Result<R>> run(F job);

  void join();

 private:
  boost::asio::thread_pool pool_;
};

template <typename F, typename R>
boost::asio::awaitable<Result<R>> BlockingPool::run(F job) {
  auto caller = co_await boost::asio::this_coro::executor;
  std::optional<Result<R>> outcome;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [this, caller, &job, &outcome](auto handler) mutable {
        boost::asio::post(pool_, [caller, &job, &outcome, handler = std::move(handler)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              job();
              outcome.emplace();
            } else {
              outcome.emplace(job());
            }
          } catch (...) {
            outcome.emplace(command_error_new(ErrorCode::unknown, "background task failed"));
          }
          boost::asio::post(caller, std::move(handler));
        });
      },
      boost::asio::use_awaitable);
  co_return std::move(*outcome);
}

}  // namespace tw
