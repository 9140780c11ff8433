#include "store/migration.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "store/atomic_file.hpp"
#include "store/read_limits.hpp"

namespace tw {
namespace {

// Anything by that name, a link included, whether or not it leads anywhere:
// a link that cannot be followed now (to itself, to a drive not mounted yet)
// is still the user's, and writing the legacy data in its place would replace
// it. A name that cannot be looked at counts as there too, so nothing is
// written over it; the next start looks again.
bool has_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

bool is_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Byte for byte, written like every other data file (atomically, 0600).
void copy_into_data_dir(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t limit) {
  if (const auto bytes = read_file(from, limit)) static_cast<void>(save_bytes_atomic(to, *bytes));
}

}  // namespace

namespace detail {

std::optional<std::filesystem::path> choose_legacy_folder(const std::filesystem::path& data_home) {
  if (has_entry(data_dir_join("accounts.json"))) return std::nullopt;
  for (const auto name : LEGACY_FOLDER_NAMES) {
    std::filesystem::path candidate = data_home / name;
    if (is_file(candidate / "accounts.json")) return candidate;
  }
  return std::nullopt;
}

void copy_legacy_files(const std::filesystem::path& legacy) {
  for (const auto& [name, limit] : {std::pair{"settings.json", SETTINGS_FILE_LIMIT},
                                     std::pair{"contacts.json", CONTACTS_FILE_LIMIT}}) {
    const auto target = data_dir_join(name);
    if (!has_entry(target)) copy_into_data_dir(legacy / name, target, limit);
  }

  std::error_code ec;
  std::filesystem::directory_iterator drafts(legacy / "drafts", ec);
  if (ec) return;
  static_cast<void>(create_private_dirs(data_dir_join("drafts")));
  for (; drafts != std::filesystem::directory_iterator(); drafts.increment(ec)) {
    if (ec) break;
    const std::string name = drafts->path().filename().native();
    if (has_json_extension(name)) copy_into_data_dir(drafts->path(), data_dir_join2("drafts", name), DRAFT_FILE_LIMIT);
  }
}

}  // namespace detail
}  // namespace tw
