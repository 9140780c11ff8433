#include "platform/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tw {

Runtime::Runtime(std::size_t workers) : guard_(boost::asio::make_work_guard(io_)) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          // A task that lets an exception escape must not take the worker
          // (and with it the program) down.
          std::fprintf(stderr, "[runtime] task failed: %s\n", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

std::size_t Runtime::default_worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 2, 8);
}

}  // namespace tw
