#pragma once
// The asynchronous runtime: one io_context run by a few worker threads. Every
// command, session, watcher and timer is a task on it.
//
// Spawn each coroutine chain on a strand of its own: tw::spawn (async/task.hpp)
// does, and a bare co_spawn goes onto make_strand(executor()), never onto
// executor() itself. Boost 1.81's parallel groups (`||`, `&&`,
// make_parallel_group, and so with_deadline and NetStream::connect) start
// their operations before they hook into the awaiting coroutine's
// cancellation slot; on the bare executor an operation that completes at once
// resumes the coroutine on another thread while that slot is still being
// written, and the process crashes. On a strand the completion waits until the
// group has started. One strand per chain keeps the chains themselves running
// side by side.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <thread>
#include <vector>

namespace tw {

class Runtime {
 public:
  explicit Runtime(std::size_t threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, started on first use and never destroyed, so
  // everything built on it may outlive stop() and end in any order.
  static Runtime& shared();

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Stops the workers and waits for them; pending tasks are dropped (they
  // are destroyed with the runtime, never for the shared one).
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace tw
