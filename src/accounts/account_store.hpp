#pragma once
// The configured mailboxes in accounts.json. Nothing is cached: every call
// reads the file afresh, so a saved change is seen by the next read anywhere.

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/account.hpp"
#include "records/error.hpp"

namespace tw {

// The palette an account without a colour of its own takes its colour from.
inline constexpr std::array<std::string_view, 6> ACCOUNT_COLORS{"#e0195a", "#2563eb", "#8b5cf6",
                                                                "#138a52", "#d97706", "#0891b2"};

// The palette colour of the account at `position` in the list.
std::string_view palette_color(std::size_t position);

// Held around every load-change-save of accounts.json, and around nothing
// else: never across a network exchange, a credential-store call or any
// other wait. Not re-entrant.
extern std::mutex ACCOUNTS_LOCK;

// The whole text of accounts.json, the counterpart of parse_account_list.
void serialize_account_list(std::string& out, const std::vector<Account>& accounts);

// The accounts in file order; none when the file is missing. A file that
// exists but cannot be read or does not parse is the storage error (the
// system's text, or the reader's), so that whoever changes the list and saves
// it never replaces the user's accounts with a list built from nothing. An
// account without a colour gets its palette colour in the returned list only;
// the file is not written.
Result<std::vector<Account>> read_accounts();

// The same for the background work (warm-up, watchers, session shut-down),
// which reads the list and never saves it: a file that cannot be used gives
// no accounts.
std::vector<Account> load_accounts();

// Replaces accounts.json whole; a failure is a storage error with the I/O
// error's display text, and the file keeps its previous content.
Result<void> save_accounts(const std::vector<Account>& accounts);

// The first account with exactly this id (no trimming, case-sensitive), or
// noAccount without detail; a file that cannot be used is the storage error
// of read_accounts, never "no such account".
Result<Account> find_account(std::string_view id);

// Under ACCOUNTS_LOCK: applies the fields the update holds to the account
// with this id and saves the whole list as loaded (so palette colours become
// stored ones). The name is trimmed, and a blank one becomes the e-mail
// address; the aliases are replaced by the cleaned given ones. noAccount
// and a file that cannot be used (the storage error of read_accounts) write
// nothing; a failed save is the storage error and changes nothing.
Result<Account> update_account(std::string_view id, const AccountUpdate& update);

// The identity a message to or from `address` is sent as: the first alias
// whose address equals the trimmed, lower-cased address (named after the
// account when the alias has no name), else the account's own.
Identity identity_for_address(const Account& account, std::string_view address);

// Exactly one "@" with something on both sides, and no white space, control
// character, "<" or ">". Nothing more: no dot needed in the domain.
bool is_plausible_address(std::string_view text);

}  // namespace tw
