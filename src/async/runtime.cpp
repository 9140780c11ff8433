#include "async/runtime.hpp"

#include <algorithm>
#include <cstdlib>

namespace tw {

Runtime::Runtime(std::size_t threads)
    : io_(static_cast<int>(std::max<std::size_t>(threads, 1))), work_(io_.get_executor()) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

Runtime& Runtime::shared() {
  // Never destroyed: sockets, timers and suspended tasks of the runtime live
  // in objects that are destroyed during the process's static destruction
  // (the session pool) or never (the watcher and operation registries), and
  // each of them reaches back into the io_context's services when it goes.
  // Its workers still end with the process, where its destruction used to
  // end them.
  static auto* runtime = [] {
    auto* made = new Runtime(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4));
    std::atexit([] { Runtime::shared().stop(); });
    return made;
  }();
  return *runtime;
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

}  // namespace tw
