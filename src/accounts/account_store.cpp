/*
 * Keeps the account list in one JSON file in the data directory and answers lookups from it.
 * Nothing is cached here: finding, loading and updating all go through read_accounts, which parses
 * the file and fills in missing colours, and save_accounts replaces the whole list. An update
 * holds ACCOUNTS_LOCK from its read to its save.
 */
#include "accounts/account_store.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "records/unicode.hpp"
#include "store/data_dir.hpp"
#include "store/json_file.hpp"
#include "store/record_reader.hpp"

namespace tw {
namespace {

std::filesystem::path accounts_path() {
  return data_dir_join("accounts.json");
}

// Aliases as the account keeps them: trimmed name, trimmed and lower-cased
// address; implausible addresses and the account's own address are dropped.
std::vector<Identity> clean_aliases(const std::vector<Identity>& given, std::string_view own_email) {
  std::vector<Identity> aliases;
  for (const auto& identity : given) {
    // Cleaning comes before both checks, so own_email must already be trimmed and lower-case to be
    // recognised.
    std::string address = trim_and_lower(identity.address);
    if (!is_plausible_address(address) || address == own_email) continue;
    aliases.push_back({std::string(trim_white_space(identity.name)), std::move(address)});
  }
  return aliases;
}

// Fields absent from the update stay as they are, while a given alias list replaces the old one
// entirely. A blank name falls back to the email, which identity_for_address treats as having no
// name.
void apply_update(Account& account, const AccountUpdate& update) {
  if (update.name) {
    const std::string_view name = trim_white_space(*update.name);
    account.name = name.empty() ? account.email : std::string(name);
  }
  if (update.signature) account.signature = *update.signature;
  if (update.notify) account.notify = *update.notify;
  if (update.color) account.color = *update.color;
  if (update.aliases) account.aliases = clean_aliases(*update.aliases, account.email);
}

}  // namespace

// Neither read_accounts nor save_accounts takes this lock, so code that reads, changes and saves
// must hold it throughout, or two writers can lose each other's changes. It is not recursive: do
// not call update_account while holding it.
std::mutex ACCOUNTS_LOCK;

void serialize_account_list(std::string& out, const std::vector<Account>& accounts) {
  out += '[';
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (i > 0) out += ',';
    serialize_account(out, accounts[i]);
  }
  out += ']';
}

// Positions past the end wrap round, so a position equal to the palette size gives the first
// colour again.
std::string_view palette_color(std::size_t position) {
  return ACCOUNT_COLORS[position % ACCOUNT_COLORS.size()];
}

Result<std::vector<Account>> read_accounts() {
  auto stored = load_json_checked(accounts_path(), ACCOUNTS_FILE_LIMIT, record_reader(parse_account_list));
  if (!stored) return std::move(stored).error();
  // A load that succeeds without a value counts as an empty list; only a failed load is an error.
  auto accounts = std::move(stored).value().value_or(std::vector<Account>{});
  for (std::size_t position = 0; position < accounts.size(); ++position) {
    // The colour is set in memory only and reaches the file with the next save of this list. Until
    // then it follows the account's position.
    if (accounts[position].color.empty()) accounts[position].color = palette_color(position);
  }
  return accounts;
}

// Drops the error, so a failed read looks like having no accounts. Code that will save the list
// should start from read_accounts instead, or it could overwrite accounts it failed to read.
std::vector<Account> load_accounts() {
  auto accounts = read_accounts();
  if (!accounts) return {};
  return std::move(accounts).value();
}

Result<void> save_accounts(const std::vector<Account>& accounts) {
  if (const auto error = save_json_atomic(accounts_path(), accounts, serialize_account_list))
    return storage_error(*error);
  return {};
}

// Hands out a copy separate from the file; changing it stores nothing.
Result<Account> find_account(std::string_view id) {
  auto accounts = read_accounts();
  if (!accounts) return std::move(accounts).error();
  const auto found =
      std::find_if(accounts->begin(), accounts->end(), [&](const Account& a) { return a.id == id; });
  if (found == accounts->end()) return CommandError{ErrorCode::noAccount, std::nullopt};
  return std::move(*found);
}

Result<Account> update_account(std::string_view id, const AccountUpdate& update) {
  std::lock_guard lock(ACCOUNTS_LOCK);
  auto accounts = read_accounts();
  if (!accounts) return std::move(accounts).error();
  const auto found =
      std::find_if(accounts->begin(), accounts->end(), [&](const Account& a) { return a.id == id; });
  if (found == accounts->end()) return CommandError{ErrorCode::noAccount, std::nullopt};
  apply_update(*found, update);
  // The changed account is returned only once the save has succeeded.
  if (auto saved = save_accounts(*accounts); !saved) return std::move(saved).error();
  return *found;
}

Identity identity_for_address(const Account& account, std::string_view address) {
  std::string cleaned = trim_and_lower(address);
  // An account added without a name holds its address as the name; mail
  // from it carries no name, under the account's address or an alias.
  const std::string& name = account.name == account.email ? std::string() : account.name;
  // The first alias with the address wins, and one without a name borrows the account's. An
  // address that matches no alias yields the account's own address, not the one asked for.
  for (const auto& alias : account.aliases) {
    if (alias.address == cleaned) return {alias.name.empty() ? name : alias.name, std::move(cleaned)};
  }
  return {name, account.email};
}

// Wants exactly one '@' with text on both sides, and no white space, control characters or angle
// brackets. The domain is not checked further, so "a@b" passes.
bool is_plausible_address(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  if (text.find('@', at + 1) != std::string_view::npos) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT advances i itself, so the continue below cannot stall the loop; it sets c negative
    // for an ill-formed sequence.
    U8_NEXT(bytes, i, length, c);
    // A byte that starts no character is none of the refused ones.
    if (c < 0) continue;
    const auto code = static_cast<char32_t>(c);
    if (is_white_space(code) || is_control(code) || code == U'<' || code == U'>') return false;
  }
  return true;
}

}  // namespace tw
