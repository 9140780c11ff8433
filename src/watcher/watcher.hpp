#pragma once
// One background watcher per account: a connection of its own (never the
// session pool's) with INBOX selected, waiting in IDLE when the server offers
// it and polling otherwise. Changes become folderChanged events; new messages
// a newMail event and, for the unseen ones, the new-mail sink. A broken
// connection is reopened after a growing delay. Whenever its connection is
// open and between its waits, a watcher has the account's half-done moves
// finished through the session pool (finish_waiting_moves). Nothing a watcher meets is
// ever shown or logged: the only trace of a failure is the missing events.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "async/deadline.hpp"
#include "imap/session.hpp"
#include "mail/session_pool.hpp"
#include "records/error.hpp"

namespace tw {

struct WatcherLimits {
  // One IDLE wait before DONE, counted from the server's continuation.
  Clock::duration idle_cycle = std::chrono::seconds(240);
  // Each read until the continuation, and the read of a response that
  // arrived during the wait.
  Clock::duration idle_read = IMAP_IO_LIMIT;
  // Each read after DONE.
  Clock::duration done_read = std::chrono::seconds(15);
  // Without IDLE: the wait between two NOOPs, and each NOOP's limit.
  Clock::duration poll = std::chrono::seconds(60);
  Clock::duration probe = std::chrono::seconds(10);
  // Back-off: base × 2^min(failures, 6), at most `backoff_cap`; after a
  // refused login or a missing password, `auth_retry`.
  Clock::duration backoff_base = std::chrono::seconds(5);
  Clock::duration backoff_cap = std::chrono::seconds(300);
  Clock::duration auth_retry = std::chrono::seconds(1800);
};

struct WatcherSettings {
  WatcherLimits limits;
  // Where new watchers run; the shared runtime when empty.
  boost::asio::any_io_executor executor;
  // Credentials and connection limits of the watchers' own sessions, and
  // whose slots' half-done moves they have finished; the process-wide pool
  // when null.
  SessionPool* pool = nullptr;
  // The back-off wait; a timer when empty. Tests record the delays here.
  std::function<boost::asio::awaitable<void>(Clock::duration)> back_off;
  // Told the account's id each time its watcher has INBOX selected and knows
  // which messages count as new from then on; a test that delivers mail
  // waits for it, as mail there before the first connection is never new.
  std::function<void(const std::string&)> watching;
};

// Applies to watchers started from now on.
void configure_watchers(WatcherSettings settings);

// How long a watcher waits after its failed attempt number `failures` + 1.
Clock::duration backoff_delay(const WatcherLimits& limits, ErrorCode code, std::uint32_t failures);

// Starts a watcher for every configured account that has none yet.
void start_watchers();
// Aborts the account's watcher wherever it waits; nothing is sent.
void stop_watcher(const std::string& account_id);
void stop_all_watchers();

// The watcher itself: runs until aborted or until its account is gone.
boost::asio::awaitable<void> idle_watcher_task(std::string account_id);

// folderChanged for the account's INBOX.
void emit_inbox_event(const std::string& account_id);

// Fetches INBOX from `next_uid` on, reports what is new (newMail; the unseen,
// non-draft messages not cached as seen to the new-mail sink) and moves
// `next_uid` past it. A failed fetch leaves `next_uid` as it was.
boost::asio::awaitable<Result<void>> fetch_new_inbox_summaries(ImapSession& session,
                                                               const std::string& account_id,
                                                               std::uint32_t& next_uid);

// One IDLE exchange on a session with INBOX selected: true when the mailbox
// changed during it. Exposed for tests.
boost::asio::awaitable<Result<bool>> run_idle_cycle(ImapSession& session, const WatcherLimits& limits);

}  // namespace tw
