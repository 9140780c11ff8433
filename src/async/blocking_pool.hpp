#pragma once
// Work that blocks a thread (credential-store calls, attachment file reads,
// durable file writes and their syncs, the start-up purge) runs here, so the
// runtime's workers never wait on it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/pending_wait.hpp"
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
  // "unknown" with the detail "background task failed". An aborted caller
  // stops waiting at once; the job still runs to its end, unobserved.
  // Name the job before awaiting: g++ 12 destroys temporaries with
  // non-trivial destructors (a lambda capturing strings) twice when they are
  // created inside a co_await expression.
  template <typename F, typename R = std::invoke_result_t<F&>>
  boost::asio::awaitable<Result<R>> run(F job);

  // The same for a job that must land after every job asked before it this
  // way (a save whose file another command's save may change next): these
  // run one at a time, in the order they were asked for.
  template <typename F, typename R = std::invoke_result_t<F&>>
  boost::asio::awaitable<Result<R>> run_in_order(F job);

  void join();

 private:
  template <typename Executor, typename F, typename R = std::invoke_result_t<F&>>
  static boost::asio::awaitable<Result<R>> run_on(Executor executor, F job);

  boost::asio::thread_pool pool_;
  boost::asio::strand<boost::asio::thread_pool::executor_type> in_order_{pool_.get_executor()};
};

template <typename F, typename R>
boost::asio::awaitable<Result<R>> BlockingPool::run(F job) {
  return run_on(pool_.get_executor(), std::move(job));
}

template <typename F, typename R>
boost::asio::awaitable<Result<R>> BlockingPool::run_in_order(F job) {
  return run_on(in_order_, std::move(job));
}

template <typename Executor, typename F, typename R>
boost::asio::awaitable<Result<R>> BlockingPool::run_on(Executor executor, F job) {
  // The job may outlive an aborted caller, so everything it touches is shared.
  struct Shared {
    F job;
    std::optional<Result<R>> outcome;
    std::shared_ptr<PendingWait> done = PendingWait::create();
  };
  auto shared = std::make_shared<Shared>(Shared{std::move(job), std::nullopt});
  boost::asio::post(executor, [shared] {
    try {
      if constexpr (std::is_void_v<R>) {
        shared->job();
        shared->outcome.emplace();
      } else {
        shared->outcome.emplace(shared->job());
      }
    } catch (...) {
      shared->outcome.emplace(command_error_new(ErrorCode::unknown, "background task failed"));
    }
    shared->done->complete();
  });
  if (auto ec = co_await shared->done->wait()) throw boost::system::system_error(ec);
  co_return std::move(*shared->outcome);
}

}  // namespace tw
