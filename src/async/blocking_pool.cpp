/*
 * Runs blocking jobs on a fixed set of threads; destruction waits for the jobs already posted.
 */
#include "async/blocking_pool.hpp"

#include <cstdio>

namespace tw {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads) {}

BlockingPool::~BlockingPool() { pool_.join(); }

BlockingPool& BlockingPool::shared() {
  static BlockingPool pool;
  return pool;
}

void BlockingPool::spawn(std::function<void()> job) {
  boost::asio::post(pool_, [job = std::move(job)] {
    // An exception leaving a posted handler would terminate the process.
    try {
      job();
    } catch (...) {
      std::fputs("background task failed\n", stderr);
    }
  });
}

void BlockingPool::join() { pool_.join(); }

}  // namespace tw
