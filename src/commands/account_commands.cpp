// The five account commands keep accounts.json, the credential store and
// the engine's per-account machinery (pooled session, watcher, cache) in
// step. Credentials are proven against both servers before anything is
// stored, and ACCOUNTS_LOCK is held only across load, change and save, which
// run on the blocking pool as the save waits for the disk. A
// list that cannot be read is answered as the storage error it is: saving
// one built from nothing would lose every account the file still holds.

#include <mutex>
#include <utility>

#include "accounts/account_store.hpp"
#include "commands/handlers.hpp"
#include "records/unicode.hpp"
#include "secrets/credential_store.hpp"

namespace tw::commands {
namespace {

// Running connections must never keep old credentials or server settings.
Task<void> restart_account(const CommandServices& services, const std::string& id) {
  services.engine->stop_watcher(id);
  co_await services.engine->drop_session(id);
  services.engine->start_watchers();
}

const Account* find_by_email(const std::vector<Account>& accounts, std::string_view email) {
  for (const auto& account : accounts)
    if (account.email == email) return &account;
  return nullptr;
}

}  // namespace

Task<Result<std::vector<Account>>> accounts_list(const CommandServices&) {
  co_return read_accounts();
}

Task<Result<Account>> accounts_add(const CommandServices& services, AccountInput input) {
  // The logins are proven with the very user name that is stored and used
  // for every later login and send; a server that tells letter case apart
  // would otherwise pass the check and then refuse the account, or the reverse.
  const std::string email = trim_and_lower(input.email);
  input.email = email;
  auto verified = co_await services.engine->verify_account(input);
  if (!verified) co_return std::move(verified).error();

  std::optional<Account> known;
  {
    const auto accounts = read_accounts();
    if (!accounts) co_return accounts.error();
    if (const Account* found = find_by_email(*accounts, email)) known = *found;
  }
  const std::string id = known ? known->id : new_uuid();

  auto stored = co_await store_password(*services.credentials, *services.blocking, id, input.password);
  if (!stored) co_return std::move(stored).error();

  // Stored on the blocking pool, where the save waits for the disk.
  auto store = [known, id, email, name = std::string(trim_white_space(input.name)),
                server = input.server]() -> Result<Account> {
    std::lock_guard guard(ACCOUNTS_LOCK);
    auto loaded = read_accounts();
    if (!loaded) return std::move(loaded).error();
    auto& accounts = *loaded;
    Account record;
    const std::string shown = name.empty() ? (known ? known->name : email) : name;
    if (known) {
      record = *known;
      record.name = shown;
      record.server = server;
    } else {
      record.id = id;
      record.name = shown;
      record.email = email;
      record.server = server;
      record.color = std::string(palette_color(accounts.size()));
    }
    bool replaced = false;
    for (auto& account : accounts) {
      if (account.id == id) {
        account = record;
        replaced = true;
        break;
      }
    }
    if (!replaced) accounts.push_back(record);
    auto saved = save_accounts(accounts);
    if (!saved) return std::move(saved).error();
    return record;
  };
  auto ran = co_await services.blocking->run_in_order(std::move(store));
  if (!ran) co_return std::move(ran).error();
  auto stored_record = std::move(ran).value();
  if (!stored_record) co_return std::move(stored_record).error();
  const Account record = std::move(stored_record).value();

  co_await restart_account(services, id);
  co_return record;
}

Task<Result<Account>> accounts_update(const CommandServices& services, std::string id, AccountUpdate patch) {
  auto update = [id = std::move(id), patch = std::move(patch)] { return update_account(id, patch); };
  auto ran = co_await services.blocking->run_in_order(std::move(update));
  if (!ran) co_return std::move(ran).error();
  co_return std::move(ran).value();
}

Task<Result<bool>> accounts_set_password(const CommandServices& services, std::string id, std::string password) {
  auto account = find_account(id);
  if (!account) co_return std::move(account).error();

  AccountInput input{account->name, account->email, password, account->server};
  auto verified = co_await services.engine->verify_account(std::move(input));
  if (!verified) co_return std::move(verified).error();

  auto stored = co_await store_password(*services.credentials, *services.blocking, id, std::move(password));
  if (!stored) co_return std::move(stored).error();

  co_await restart_account(services, id);
  co_return true;
}

Task<Result<bool>> accounts_remove(const CommandServices& services, std::string id) {
  // Background activity is silenced first, then the records go in the
  // order accounts.json, credential entry, cache; a failed step stops there.
  services.engine->stop_watcher(id);
  co_await services.engine->drop_session(id);
  auto remove = [id]() -> Result<void> {
    std::lock_guard guard(ACCOUNTS_LOCK);
    auto accounts = read_accounts();
    if (!accounts) return std::move(accounts).error();
    std::erase_if(*accounts, [&](const Account& account) { return account.id == id; });
    return save_accounts(*accounts);
  };
  auto ran = co_await services.blocking->run_in_order(std::move(remove));
  if (!ran) co_return std::move(ran).error();
  if (auto removed = std::move(ran).value(); !removed) co_return std::move(removed).error();
  auto deleted = co_await credential_delete(*services.credentials, *services.blocking, id);
  if (!deleted) co_return std::move(deleted).error();
  services.engine->remove_account_cache(id);
  co_return true;
}

}  // namespace tw::commands
