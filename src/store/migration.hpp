#pragma once
// One-time take-over of the data of an older installation, run at start-up
// right after DATA_DIR is set and before anything else touches the data
// directory.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "store/data_dir.hpp"
#include "store/json_file.hpp"

namespace tw {

// Folders of older installations directly below the user's data home, in the
// order they are tried.
inline constexpr std::array<std::string_view, 3> LEGACY_FOLDER_NAMES{"Tarnwick Mail", "tarnwick-mail",
                                                                     "tarnwick-mail-desktop"};

namespace detail {

// The legacy folder to take the data from: none when the data directory has
// anything named accounts.json, or when no candidate holds an accounts.json
// file. The first candidate that does is the only one ever considered.
std::optional<std::filesystem::path> choose_legacy_folder(const std::filesystem::path& data_home);

// Copies settings.json and contacts.json when the data directory has no entry
// of that name, and every "*.json" of the drafts folder, replacing drafts of
// the same name. Each failure is ignored.
void copy_legacy_files(const std::filesystem::path& legacy);

}  // namespace detail

// While the data directory has no accounts.json, takes the accounts of the
// first legacy folder below `data_home` that has an accounts.json file; when
// they parse into a non-empty list they are written anew (as read, in order)
// and settings, contacts and drafts are copied after them. The legacy folders
// are only read. Nothing is reported: every failure just ends the migration,
// so the next start tries again.
//
// `parse_accounts` and `write_accounts` are the whole-text reader and the
// writer of the account list (see load_json_opt and save_json_atomic).
template <typename Parse, typename Write>
void migrate_legacy_data(const std::filesystem::path& data_home, Parse&& parse_accounts, Write&& write_accounts) {
  const auto legacy = detail::choose_legacy_folder(data_home);
  if (!legacy) return;
  const auto accounts = load_json_opt(*legacy / "accounts.json", ACCOUNTS_FILE_LIMIT, parse_accounts);
  if (!accounts || accounts->empty()) return;
  if (save_json_atomic(data_dir_join("accounts.json"), *accounts, write_accounts)) return;
  detail::copy_legacy_files(*legacy);
}

}  // namespace tw
