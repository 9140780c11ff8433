#include "mail/session_pool.hpp"

#include <utility>

#include "accounts/account_store.hpp"
#include "async/blocking_pool.hpp"
#include "mail/owed_sends.hpp"
#include "secrets/secret_service_store.hpp"

namespace tw {

SessionPool::SessionPool(CredentialStore& credentials, PoolLimits limits)
    : credentials_(&credentials), limits_(std::move(limits)) {}

PoolSlotHandle SessionPool::pool_slot(std::string_view account_id) {
  std::lock_guard lock(map_lock_);
  auto found = slots_.find(account_id);
  if (found == slots_.end()) {
    auto slot = std::make_shared<PoolSlot>(std::string(account_id));
    found = slots_.emplace(std::string(account_id), std::move(slot)).first;
  }
  return found->second;
}

SessionPool& session_pool() {
  static SessionPool pool(secret_service_store());
  return pool;
}

boost::asio::awaitable<Result<ImapSession>> open_session(Account account, SessionPool& pool) {
  auto password = co_await read_password(pool.credentials(), BlockingPool::shared(), account.id);
  if (!password) co_return std::move(password).error();
  ImapLogin login{account.server.imapHost, account.server.imapPort, account.server.imapSecurity, account.email,
                  std::move(password).value()};
  co_return co_await connect_with_timeout(std::move(login), pool.limits().imap);
}

namespace {

// An idle pooled session has nothing to read: a server sends nothing unasked
// outside IDLE but its farewell before it closes the connection. Looked at
// without waiting.
boost::asio::awaitable<bool> dropped_by_server(ImapSession& session) {
  auto readable = co_await session.stream.wait_readable(Clock::now());
  if (!readable) co_return true;
  co_return *readable;
}

// A usable session in the slot: the pooled one when it is recent and has
// heard nothing since, or answers a probe; otherwise a new one.
boost::asio::awaitable<Result<void>> make_usable(PoolSlot& slot, const Account& account, SessionPool& pool) {
  if (slot.session && !slot.session->busy && !slot.session->closed) {
    if (Clock::now() - slot.session->lastUsed < pool.limits().reuse) {
      const bool dropped = co_await dropped_by_server(*slot.session);
      if (!dropped) co_return Result<void>{};
    }
    auto alive = co_await check_alive(*slot.session, pool.limits().probe);
    if (alive) co_return Result<void>{};
  }
  // Whatever is left is unusable; it goes without a farewell.
  slot.session.reset();
  auto opened = co_await open_session(account, pool);
  if (!opened) co_return std::move(opened).error();
  slot.session.emplace(std::move(opened).value());
  co_return Result<void>{};
}

}  // namespace

bool lost_before_answer(const ImapSession& session, std::uint64_t answers_before, const CommandError& error) {
  return error.code == ErrorCode::unreachable && (session.closed || session.busy) && session.answers == answers_before;
}

boost::asio::awaitable<Result<SlotHold>> session_for_account(std::string account_id, SessionPool& pool) {
  auto account = find_account(account_id);
  if (!account) co_return std::move(account).error();

  PoolSlotHandle slot = pool.pool_slot(account_id);
  const bool behind_warm_up = slot->warming.load();
  AsyncMutexGuard guard = co_await slot->mutex.lock();
  if (behind_warm_up && !slot->session && slot->warm_failure) co_return *slot->warm_failure;
  auto usable = co_await make_usable(*slot, *account, pool);
  if (!usable) co_return std::move(usable).error();
  slot->unfinished_moves.load();
  if (!slot->unfinished_moves.empty()) {
    co_await finish_unfinished_moves(*slot->session, slot->unfinished_moves);
    // A connection that broke again leaves the rest for the next session;
    // this operation gets one of its own.
    auto again = co_await make_usable(*slot, *account, pool);
    if (!again) co_return std::move(again).error();
  }
  // The server is reachable again: what sends cut short still owe it is
  // finished behind this operation.
  start_finishing_owed_sends(account_id, pool);
  co_return SlotHold(slot, std::move(guard));
}

boost::asio::awaitable<void> finish_waiting_moves(std::string account_id, SessionPool& pool) {
  if (!pool.pool_slot(account_id)->unfinished_moves.waiting()) co_return;
  (void)co_await session_for_account(std::move(account_id), pool);
}

AsyncMutexGuard claim_for_warm_up(std::string_view account_id, SessionPool& pool) {
  PoolSlotHandle slot = pool.pool_slot(account_id);
  AsyncMutexGuard claimed = slot->mutex.try_lock();
  if (claimed.owns_lock()) slot->warming.store(true);
  return claimed;
}

boost::asio::awaitable<Result<void>> warm_session(std::string account_id, SessionPool& pool,
                                                  AsyncMutexGuard claimed) {
  PoolSlotHandle slot = pool.pool_slot(account_id);
  auto account = find_account(account_id);
  if (!account) {
    if (claimed.owns_lock()) slot->warming.store(false);
    co_return std::move(account).error();
  }
  slot->warming.store(true);
  AsyncMutexGuard guard;
  if (claimed.owns_lock()) {
    guard = std::move(claimed);
  } else {
    guard = co_await slot->mutex.lock();
  }
  slot->warm_failure.reset();
  Result<void> outcome{};
  if (!slot->session || slot->session->busy || slot->session->closed) {
    slot->session.reset();
    auto opened = co_await open_session(std::move(account).value(), pool);
    if (opened) {
      slot->session.emplace(std::move(opened).value());
      // At start-up the moves an earlier run left are finished before the
      // page's first listing, which would otherwise show them in both
      // folders; a connection that breaks doing it is left for the next
      // operation to replace.
      slot->unfinished_moves.load();
      if (!slot->unfinished_moves.empty()) {
        co_await finish_unfinished_moves(*slot->session, slot->unfinished_moves);
      }
    } else {
      slot->warm_failure = opened.error();
      outcome = std::move(opened).error();
    }
  }
  // Cleared while the slot is still held: whoever queues from here on
  // connects for itself if the warm-up failed.
  slot->warming.store(false);
  co_return outcome;
}

boost::asio::awaitable<void> drop_session(std::string account_id, SessionPool& pool) {
  PoolSlotHandle slot = pool.pool_slot(account_id);
  std::optional<ImapSession> session;
  {
    AsyncMutexGuard guard = co_await slot->mutex.lock();
    session = std::move(slot->session);
    slot->session.reset();
  }
  // LOGOUT runs after the slot is free, so the account's next operation can
  // already open a new session.
  if (session) co_await logout(std::move(*session), pool.limits().logout);
}

boost::asio::awaitable<void> drop_all_sessions(SessionPool& pool) {
  for (const Account& account : load_accounts()) co_await drop_session(account.id, pool);
}

}  // namespace tw
