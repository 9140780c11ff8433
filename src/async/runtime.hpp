#pragma once
// The asynchronous runtime: one io_context run by a few worker threads. Every
// command, session, watcher and timer is a task on it.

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
