#pragma once
// Writes of one data file that a network step waits for (a record made
// durable before a command goes out) run on the blocking pool: a file and a
// folder sync can take tens of milliseconds on a busy disk, and a thread that
// serves connections would hold every other account's exchange that long.
// The awaiting coroutine resumes on its own executor once the write is done.
//
// The writes of one file land in the order they were asked for. A caller
// whose wait is aborted leaves its write running; a later write of the same
// file waits for it, and a write overtaken by a later one that already
// landed is dropped, so an older content never replaces a newer one.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/blocking_pool.hpp"
#include "store/atomic_file.hpp"
#include "store/io_error.hpp"

namespace tw {

class PooledFile {
 public:
  explicit PooledFile(std::filesystem::path path, BlockingPool& pool = BlockingPool::shared());

  const std::filesystem::path& path() const { return state_->path; }

  // Replaces the file with `bytes` (save_bytes_atomic, synced as `sync`
  // says), or removes it when there are none; a removal is not synced, as a
  // file that comes back after a system crash only costs a look that finds
  // nothing to do. The write's failure, if any.
  boost::asio::awaitable<std::optional<FileError>> write(std::optional<std::string> bytes, FileSync sync);

 private:
  struct State {
    std::filesystem::path path;
    std::mutex lock;
    // Taken without the lock, which a write holds while the disk syncs.
    std::atomic<std::uint64_t> asked{0};
    std::uint64_t landed = 0;
  };
  std::shared_ptr<State> state_;
  BlockingPool* pool_;
};

}  // namespace tw
