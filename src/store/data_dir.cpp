/*
 * Resolves the folder that data paths are built on and checks folders on disk for ownership and
 * mode. A lookup takes the first source that is present: the override pointer, the value set in
 * DATA_DIR, then a per-user name in the temporary directory. Both pointers are atomic, so lookups
 * need no lock and hand out copies. make_private_root and check_fallback_owner can change the disk
 * and report a FileError, or none on success.
 */
#include "store/data_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/atomic_file.hpp"
#include "store/user_id.hpp"

namespace tw {
namespace {

std::atomic<const std::filesystem::path*> override_dir{nullptr};

// Compares whole components, so /tmp/ab is not below /tmp/a, while a path equal to the base
// passes. Links and ".." are not resolved.
bool is_below(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

// Never destroyed: worker threads may still build data paths while the
// process runs its static destructors.
DataDir& DATA_DIR = *new DataDir();

DataDir::~DataDir() { delete value_.load(); }

void DataDir::set(std::filesystem::path dir) {
  auto* fresh = new std::filesystem::path(std::move(dir));
  const std::filesystem::path* expected = nullptr;
  // A published path is never replaced, so a pointer loaded by get() stays valid until the
  // destructor runs.
  if (!value_.compare_exchange_strong(expected, fresh)) delete fresh;
}

std::optional<std::filesystem::path> DataDir::get() const {
  if (const auto* value = value_.load()) return *value;
  return std::nullopt;
}

std::filesystem::path fallback_data_dir() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / ("tarnwick-mail-data-" + std::to_string(::geteuid()));
}

std::filesystem::path data_dir_base() {
  if (const auto* dir = override_dir.load()) return *dir;
  if (auto dir = DATA_DIR.get()) return *std::move(dir);
  return fallback_data_dir();
}

std::filesystem::path data_dir_join(std::string_view component) { return data_dir_base() / component; }

std::filesystem::path data_dir_join2(std::string_view folder, std::string_view name) {
  return data_dir_base() / folder / name;
}

DataDirOverride::DataDirOverride(std::filesystem::path dir) : dir_(std::move(dir)) {
  // The pointer refers to this guard's own member, so no lookup may still be using it when the
  // guard ends.
  [[maybe_unused]] const auto* previous = override_dir.exchange(&dir_);
  assert(previous == nullptr);
}

DataDirOverride::~DataDirOverride() { override_dir.store(nullptr); }

std::optional<std::filesystem::path> user_data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<FileError> make_private_root(const std::filesystem::path& root) {
  if (auto error = create_private_dirs(root)) return error;
  struct stat st {};
  // stat follows a link, so a root that links to a folder of this user is accepted.
  if (::stat(root.c_str(), &st) != 0) return last_io_error();
  if (!S_ISDIR(st.st_mode)) return FileError{ENOTDIR};
  if (st.st_uid != current_user_id()) return FileError{EACCES};
  if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0) return last_io_error();
  return std::nullopt;
}

std::optional<FileError> check_fallback_owner(const std::filesystem::path& path, bool create) {
  const std::filesystem::path base = fallback_data_dir();
  if (!is_below(path, base)) return std::nullopt;
  if (create && ::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return last_io_error();
  struct stat st {};
  // lstat sees a link itself, so one planted under the fallback name fails the folder test.
  // Without `create`, a missing fallback ends here with ENOENT.
  if (::lstat(base.c_str(), &st) != 0) return last_io_error();
  // Mode 0755 passes and is narrowed below; 0775 is refused, since others could already have put
  // entries in.
  if (!S_ISDIR(st.st_mode) || st.st_uid != current_user_id() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return FileError{EACCES};
  }
  if ((st.st_mode & 077) != 0 && ::chmod(base.c_str(), 0700) != 0) return last_io_error();
  return std::nullopt;
}

}  // namespace tw
