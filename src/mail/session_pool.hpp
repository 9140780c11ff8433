#pragma once
// One pooled IMAP session per account for all foreground mail work.
//
// Holding an account's slot is what serialises that account's operations: at
// most one command exchange per account runs through the pool at a time. A
// session used in the last 20 seconds is handed out without a word to the
// server, an older one is probed with NOOP first, and a busy, closed or dead
// one is replaced by a fresh connect and login. Watchers keep sessions of
// their own and come here only to have half-done moves finished.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/async_mutex.hpp"
#include "async/deadline.hpp"
#include "imap/connect.hpp"
#include "imap/mailbox.hpp"
#include "imap/session.hpp"
#include "mail/unfinished_moves.hpp"
#include "records/account.hpp"
#include "records/error.hpp"
#include "secrets/credential_store.hpp"

namespace tw {

struct PoolLimits {
  // A session used this recently is trusted without a probe.
  Clock::duration reuse = std::chrono::seconds(20);
  Clock::duration probe = PROBE_LIMIT;
  Clock::duration logout = LOGOUT_LIMIT;
  // Connect 15 s, the whole connect and login 30 s, each read and write 60 s.
  ImapLimits imap;
};

// One account's place in the pool. It outlives every hold on it and stays in
// the pool's map for the life of the process, empty once the account is gone.
struct PoolSlot {
  explicit PoolSlot(std::string account_id) : unfinished_moves(std::move(account_id)) {}

  AsyncMutex mutex;
  // Present while a connection is pooled; touched only under `mutex`.
  std::optional<ImapSession> session;
  // Set while the start-up warm-up waits for or holds the slot. An operation
  // that queued behind a warm-up whose connect failed answers with that
  // failure instead of waiting through a second attempt of its own.
  std::atomic<bool> warming{false};
  std::optional<CommandError> warm_failure;  // under `mutex`
  // Moves on record, of which a broken connection may have left some half
  // done or not begun; under `mutex` (but for waiting()), read from the
  // account's file when the slot is first held. The next session handed out
  // finishes them first.
  UnfinishedMoves unfinished_moves;
};

using PoolSlotHandle = std::shared_ptr<PoolSlot>;

// Exclusive use of an account's pooled session until the hold is dropped (or
// released). The session stays in the slot afterwards, whatever its owner did
// with it; the next session_for_account judges it by `busy` and `closed`.
class SlotHold {
 public:
  SlotHold(PoolSlotHandle slot, AsyncMutexGuard guard) : slot_(std::move(slot)), guard_(std::move(guard)) {}
  SlotHold(SlotHold&&) noexcept = default;
  SlotHold& operator=(SlotHold&&) noexcept = default;

  // Present for as long as the hold is held.
  ImapSession& session() const { return *slot_->session; }
  ImapSession* operator->() const { return &session(); }
  ImapSession& operator*() const { return session(); }

  bool held() const { return guard_.owns_lock(); }
  // The account's moves on record, for as long as the hold is held.
  UnfinishedMoves& unfinished_moves() const { return slot_->unfinished_moves; }
  // Gives the slot to the next operation of the account before the hold is
  // dropped; the session must not be used afterwards.
  void release() { guard_.unlock(); }

 private:
  PoolSlotHandle slot_;
  AsyncMutexGuard guard_;
};

class SessionPool {
 public:
  explicit SessionPool(CredentialStore& credentials, PoolLimits limits = {});
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // The account's slot, created empty when the map has none. The map's lock
  // is held only for the lookup, never across a wait.
  PoolSlotHandle pool_slot(std::string_view account_id);

  // Where reconnects read passwords from; read afresh at every connect and
  // never kept. Tests of the layers above point it at a memory store.
  CredentialStore& credentials() const { return *credentials_.load(); }
  void use_credentials(CredentialStore& store) { credentials_.store(&store); }

  const PoolLimits& limits() const { return limits_; }

 private:
  std::atomic<CredentialStore*> credentials_;
  PoolLimits limits_;
  std::mutex map_lock_;
  std::map<std::string, PoolSlotHandle, std::less<>> slots_;
};

// The process-wide pool: the system credential store and the standard limits.
SessionPool& session_pool();

// A hold on the account's slot with a usable, logged-in session, or why there
// is none: "noAccount" (looked up in accounts.json before any lock), the
// password's "storage" error, or the connect and login failure (the slot is
// then left empty). A failed NOOP probe is not reported: the old connection is
// closed without LOGOUT and a new one opened. A recent session is probed too
// when the server has sent something unasked (its farewell, or the end of the
// connection): the server has dropped it, and no command is written to it.
// Moves a broken connection cut off are finished before the hold is given.
boost::asio::awaitable<Result<SlotHold>> session_for_account(std::string account_id,
                                                             SessionPool& pool = session_pool());

// Finishes the account's cut-off moves when any wait (a look without
// waiting for the slot otherwise): its session is then taken as for an
// operation, which finishes them, and given back. For the points where
// nobody asks for the account but the server may be reachable again: a
// watcher's connection that opened. A failure leaves them waiting.
boost::asio::awaitable<void> finish_waiting_moves(std::string account_id, SessionPool& pool = session_pool());

// Whether `error`, met by work on a pooled session whose answer count was
// `answers_before` when the work began, means the connection was gone before
// the server answered any of it: a dropped connection that nothing revealed
// before the work was written.
bool lost_before_answer(const ImapSession& session, std::uint64_t answers_before, const CommandError& error);

// Runs `work` (ImapSession& -> awaitable<Result<T>>) on the account's pooled
// session. When the connection turns out to be gone before the server
// answered any of it, the work runs once more on a new session. Only for work
// that may be repeated without harm (selecting, listing, reading, searching,
// setting flags); never for a copy, move or append, which may have reached
// the server.
template <typename T, typename Work>
boost::asio::awaitable<Result<T>> with_pooled_session(std::string account_id, SessionPool& pool, Work work) {
  for (int attempt = 0;; ++attempt) {
    auto hold = co_await session_for_account(account_id, pool);
    if (!hold) co_return std::move(hold).error();
    const std::uint64_t answers = hold->session().answers;
    Result<T> done = co_await work(hold->session());
    if (done.ok() || attempt > 0 || !lost_before_answer(hold->session(), answers, done.error())) co_return done;
  }
}

// Opens the account's pooled session ahead of its first operation, so that
// the secret lookup, connect and login overlap the window's start instead of
// following the page's first request. Keeps a usable session as it is. On
// failure the slot stays empty and the operations that were already waiting
// for it get the same failure. Moves cut off, by this process or an earlier
// one, are finished on the new session. `claimed` is the slot's
// lock when the caller took it already (claim_for_warm_up).
boost::asio::awaitable<Result<void>> warm_session(std::string account_id, SessionPool& pool = session_pool(),
                                                  AsyncMutexGuard claimed = {});

// Takes the account's slot for its warm-up at once, before the warm-up task
// has run at all: a request that comes while the warm-up connects then waits
// for the warm-up's session instead of opening one of its own. Empty when the
// slot is held already (a request came first; the warm-up then finds its
// session).
AsyncMutexGuard claim_for_warm_up(std::string_view account_id, SessionPool& pool = session_pool());

// A new logged-in session for the account: its password from the pool's
// credential store, then connect_with_timeout with its IMAP settings and its
// e-mail address as the user name. Also used by the watchers.
boost::asio::awaitable<Result<ImapSession>> open_session(Account account, SessionPool& pool = session_pool());

// Waits for the account's slot (a running operation finishes first), empties
// it, releases it, then says LOGOUT on the old session within 3 seconds
// unless it is busy or closed. Never fails.
boost::asio::awaitable<void> drop_session(std::string account_id, SessionPool& pool = session_pool());

// drop_session for every configured account, one after the other in the
// order of accounts.json.
boost::asio::awaitable<void> drop_all_sessions(SessionPool& pool = session_pool());

}  // namespace tw
