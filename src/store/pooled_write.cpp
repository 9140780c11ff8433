/*
 * Each write takes a number, then runs as a job on the pool that holds the file's lock through the
 * disk work. The job owns a share of the state, so it can outlive the PooledFile and the waiting
 * coroutine.
 */
#include "store/pooled_write.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

namespace tw {

PooledFile::PooledFile(std::filesystem::path path, BlockingPool& pool)
    : state_(std::make_shared<State>()), pool_(&pool) {
  state_->path = std::move(path);
}

boost::asio::awaitable<std::optional<FileError>> PooledFile::write(std::optional<std::string> bytes,
                                                                   FileSync sync) {
  // Taken before the job is queued, as pool threads may start jobs in another order: if job 2 runs
  // first, landed is 2 and job 1 returns without touching the disk.
  const std::uint64_t turn = ++state_->asked;
  auto job = [state = state_, turn, bytes = std::move(bytes), sync]() -> std::optional<FileError> {
    std::lock_guard guard(state->lock);
    if (turn < state->landed) return std::nullopt;
    // Set before the write, so even a failed write keeps older ones from running after it.
    state->landed = turn;
    if (bytes) return save_bytes_atomic(state->path, *bytes, sync);
    std::error_code ec;
    // A folder in the file's place (planted, or left by a test) goes with it.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(state->path, ec))) {
      std::filesystem::remove_all(state->path, ec);
    } else {
      std::filesystem::remove(state->path, ec);
    }
    return std::nullopt;
  };
  auto outcome = co_await pool_->run(std::move(job));
  if (!outcome) co_return FileError{EIO};
  co_return std::move(outcome).value();
}

}  // namespace tw
