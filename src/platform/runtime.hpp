#pragma once
// The asynchronous runtime: one io_context run by a few worker threads.
// Every command, session, watcher and timer lives here, never on the main
// thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace tw {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = default_worker_count());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& context() { return io_; }

  // Stops accepting work and joins the workers; tasks still suspended are
  // destroyed with the io_context.
  void stop();

  static std::size_t default_worker_count();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
};

}  // namespace tw
