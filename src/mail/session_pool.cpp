#include "mail/session_pool.hpp"

#include <utility>

#include "accounts/account_store.hpp"
#include "async/blocking_pool.hpp"
#include "secrets/secret_service_store.hpp"

namespace tw {

SessionPool::SessionPool(CredentialStore& credentials, PoolLimits limits)
    : credentials_(&credentials), limits_(std::move(limits)) {}

PoolSlotHandle SessionPool::pool_slot(std::string_view account_id) {
  std::lock_guard lock(map_lock_);
  auto found = slots_.find(account_id);
  if (found == slots_.end()) found = slots_.emplace(std::string(account_id), std::make_shared<PoolSlot>()).first;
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

boost::asio::awaitable<Result<SlotHold>> session_for_account(std::string account_id, SessionPool& pool) {
  auto account = find_account(account_id);
  if (!account) co_return std::move(account).error();

  PoolSlotHandle slot = pool.pool_slot(account_id);
  const bool behind_warm_up = slot->warming.load();
  AsyncMutexGuard guard = co_await slot->mutex.lock();
  if (behind_warm_up && !slot->session && slot->warm_failure) co_return *slot->warm_failure;
  if (slot->session && !slot->session->busy && !slot->session->closed) {
    if (Clock::now() - slot->session->lastUsed < pool.limits().reuse) co_return SlotHold(slot, std::move(guard));
    auto alive = co_await check_alive(*slot->session, pool.limits().probe);
    if (alive) co_return SlotHold(slot, std::move(guard));
  }
  // Whatever is left is unusable; it goes without a farewell.
  slot->session.reset();
  auto opened = co_await open_session(std::move(account).value(), pool);
  if (!opened) co_return std::move(opened).error();
  slot->session.emplace(std::move(opened).value());
  co_return SlotHold(slot, std::move(guard));
}

boost::asio::awaitable<Result<void>> warm_session(std::string account_id, SessionPool& pool) {
  auto account = find_account(account_id);
  if (!account) co_return std::move(account).error();
  PoolSlotHandle slot = pool.pool_slot(account_id);
  slot->warming.store(true);
  AsyncMutexGuard guard = co_await slot->mutex.lock();
  slot->warm_failure.reset();
  Result<void> outcome{};
  if (!slot->session || slot->session->busy || slot->session->closed) {
    slot->session.reset();
    auto opened = co_await open_session(std::move(account).value(), pool);
    if (opened) {
      slot->session.emplace(std::move(opened).value());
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
