#pragma once
// The per-user data directory under which every file of the program lives.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>

#include "store/io_error.hpp"

namespace tw {

// A process-wide path that can be set once. Setting it creates nothing on
// disk: folders appear with the first file saved below them.
class DataDir {
 public:
  DataDir() = default;
  ~DataDir();
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;

  // The first call wins; a later call is ignored without notice.
  void set(std::filesystem::path dir);
  std::optional<std::filesystem::path> get() const;

 private:
  std::atomic<const std::filesystem::path*> value_{nullptr};
};

// Set by the start-up hook before any other part of the back end runs.
extern DataDir& DATA_DIR;

// Where files go while DATA_DIR is unset (no normal run builds such a path):
// a folder of this user only in the system's temporary directory,
// "tarnwick-mail-data-<uid>". Saving below it first makes sure it is a real
// folder owned by this user and closed to everyone else, so nobody can plant
// it in a shared temporary folder.
std::filesystem::path fallback_data_dir();

// The base every data path is built on, looked up afresh on every call:
// the test override, else DATA_DIR, else the fallback.
std::filesystem::path data_dir_base();

// DATA_DIR/component and DATA_DIR/folder/name. Nothing on disk is touched.
std::filesystem::path data_dir_join(std::string_view component);
std::filesystem::path data_dir_join2(std::string_view folder, std::string_view name);

// Points every data path at `dir` for the guard's lifetime without touching
// DATA_DIR, so tests run against a scratch folder. One guard at a time.
class DataDirOverride {
 public:
  explicit DataDirOverride(std::filesystem::path dir);
  ~DataDirOverride();
  DataDirOverride(const DataDirOverride&) = delete;
  DataDirOverride& operator=(const DataDirOverride&) = delete;

 private:
  std::filesystem::path dir_;
};

// The user's data home: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share; none when no home can be found. The data directory and the
// folders of older installations both lie directly below it.
std::optional<std::filesystem::path> user_data_home();

// Makes `root` a folder that only this user can enter: created 0700 (with any
// missing folder above it) when absent, narrowed to 0700 when it exists
// wider. Whatever others write below it with their own modes (the web view's
// storage, its caches) is then out of other users' reach. A root that is not
// a folder, or not this user's, is left alone and reported.
std::optional<FileError> make_private_root(const std::filesystem::path& root);

// For a path below the fallback folder: creates the fallback (0700) when
// `create` is set, and fails with EACCES unless it is a real folder owned by
// this user that no one else can write. Other paths always pass.
std::optional<FileError> check_fallback_owner(const std::filesystem::path& path, bool create);

}  // namespace tw
