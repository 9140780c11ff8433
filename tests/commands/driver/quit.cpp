/*
 * Shuts down step by step, each finished before the next; the flush has no deadline here, the
 * session drop does.
 */
#include "commands/driver/quit.hpp"

#include <chrono>

#include "async/deadline.hpp"
#include "mail/session_pool.hpp"
#include "ops/deferred_commit.hpp"
#include "watcher/watcher.hpp"

namespace tw::driver {

boost::asio::awaitable<void> quit_sequence() {
  co_await ops_flush_all();
  stop_all_watchers();
  co_await with_deadline(std::chrono::seconds(5), drop_all_sessions());
}

}  // namespace tw::driver
