/*
 * Replaces a file by writing the full new content under a random temporary name in the same folder
 * and renaming that over the target, so a reader finds either the old content or the new.
 * save_atomic runs the steps in order: folders, in-flight mark, clean-up of leftovers, writing,
 * rescue of an unreadable target, rename, folder sync. The set of in-flight paths, behind one
 * mutex, is shared by saves and clean-ups, so that neither clean-up deletes a file this process is
 * still writing.
 */
#include "store/atomic_file.hpp"
#include "store/atomic_pieces.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>
#include <string_view>

#include "store/data_dir.hpp"
#include "store/random_id.hpp"
#include "store/unique_fd.hpp"
#include "store/unreadable_files.hpp"
#include "store/user_id.hpp"

namespace tw {
namespace {

// Makes a rename in `dir` durable, since syncing a file does not cover its directory entry.
// Failures are ignored: the new file is already in place by then. An empty path means the current
// folder.
void sync_dir(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Everything up to and including the last full stop: "accounts.json" gives "accounts.", and
// "accounts" gives the same. Targets that differ only in their extension therefore share a prefix,
// and each one's clean-up also covers the other's leftovers.
std::string temp_prefix_for(const std::filesystem::path& target) {
  std::string name = target.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) {
    name += '.';
  } else {
    name.resize(dot + 1);
  }
  return name;
}

constexpr std::string_view TEMP_SUFFIX = ".tmp";
constexpr std::size_t TEMP_ID_DIGITS = 32;

// The exact length and the lower-case hex digits keep ordinary files out: for "accounts." only
// names of 9 + 32 + 4 = 45 characters can match.
bool is_temp_name_of(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + TEMP_ID_DIGITS + TEMP_SUFFIX.size() || !name.starts_with(prefix) ||
      !name.ends_with(TEMP_SUFFIX)) {
    return false;
  }
  const std::string_view hex = name.substr(prefix.size(), TEMP_ID_DIGITS);
  return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The temporary name of any target: "<prefix ending in a full stop><32 hex>.tmp".
bool is_temp_name(std::string_view name) {
  if (name.size() < 1 + TEMP_ID_DIGITS + TEMP_SUFFIX.size()) return false;
  // The prefix is unknown here, so the id is found from the end: a name of 38 characters has it at
  // 38 - 4 - 32 = 2, and character 1 must be the full stop.
  const std::size_t id_at = name.size() - TEMP_SUFFIX.size() - TEMP_ID_DIGITS;
  return name[id_at - 1] == '.' && is_temp_name_of(name, name.substr(0, id_at));
}

// Temporary files this process is writing right now; the clean-up of stale
// ones must never take a sibling save's file from under it.
struct InFlight {
  std::mutex lock;
  std::set<std::string> paths;
};
InFlight& in_flight() {
  static auto* value = new InFlight();  // used until the process ends
  return *value;
}

// Keeps a path in the set for as long as the object lives. Copying is ruled out because the first
// copy destroyed would remove the mark while the file is still being written.
class InFlightMark {
 public:
  explicit InFlightMark(std::string path) : path_(std::move(path)) {
    std::lock_guard guard(in_flight().lock);
    in_flight().paths.insert(path_);
  }
  ~InFlightMark() {
    std::lock_guard guard(in_flight().lock);
    in_flight().paths.erase(path_);
  }
  InFlightMark(const InFlightMark&) = delete;
  InFlightMark& operator=(const InFlightMark&) = delete;

 private:
  std::string path_;
};

}  // namespace

// Age plays no part here, unlike in the sweep of the whole data directory: any matching regular
// file of this user goes unless it is marked in flight. Failures are passed over in silence, so a
// save goes on without the clean-up.
void remove_stale_temp_files(const std::filesystem::path& target) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) return;
  // closedir closes the descriptor it was given, so the listing gets a duplicate and `dir_fd`
  // stays open for fstatat and unlinkat.
  DIR* listing = ::fdopendir(::dup(dir_fd.get()));
  if (listing == nullptr) return;
  const std::string prefix = temp_prefix_for(target);
  const uid_t me = current_user_id();
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (!is_temp_name_of(name, prefix)) continue;
    struct stat st {};
    if (::fstatat(dir_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    stale.emplace_back(name);
  }
  ::closedir(listing);
  // Held across both the check and the unlink, so no save can mark one of these names in between.
  // A file renamed into place since the listing is simply no longer found.
  std::lock_guard guard(in_flight().lock);
  for (const auto& name : stale) {
    if (in_flight().paths.contains((dir / name).native())) continue;
    ::unlinkat(dir_fd.get(), name.c_str(), 0);
  }
}

namespace {

bool written_before(const struct stat& st, std::chrono::system_clock::time_point cutoff) {
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return written < cutoff;
}

// Folders below the data directory go four deep (cache/<account>/bodies/<folder>);
// the bound only keeps a planted deep tree from costing the start-up much.
constexpr int MAX_SWEEP_DEPTH = 8;

// Works relative to open descriptors and does not follow symbolic links, so it stays inside the
// tree it was started on. Names are collected first and the listing closed before anything is
// deleted or entered.
void sweep_folder(int dir_fd, const std::filesystem::path& dir, std::chrono::system_clock::time_point cutoff,
                  uid_t me, int depth) {
  DIR* listing = ::fdopendir(::dup(dir_fd));
  if (listing == nullptr) return;
  std::vector<std::string> stale;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.emplace_back(name);
    } else if (S_ISREG(st.st_mode) && is_temp_name(name) && written_before(st, cutoff)) {
      stale.emplace_back(name);
    }
  }
  ::closedir(listing);
  {
    std::lock_guard guard(in_flight().lock);
    for (const auto& name : stale) {
      if (in_flight().paths.contains((dir / name).native())) continue;
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  // The starting folder has depth 0, so folders at depth 8 are still cleaned but not entered
  // further.
  if (depth >= MAX_SWEEP_DEPTH) return;
  for (const auto& name : folders) {
    UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.get() >= 0) sweep_folder(child.get(), dir / name, cutoff, me, depth + 1);
  }
}

}  // namespace

// Only files last written before `started` are removed. In-flight paths are compared as text, so
// `data_dir` must be spelled the way the saves' targets spell it.
void remove_stale_temp_files_below(const std::filesystem::path& data_dir,
                                   std::chrono::system_clock::time_point started) {
  UniqueFd dir_fd(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) return;
  sweep_folder(dir_fd.get(), data_dir, started, current_user_id(), 0);
}

// Creates each missing level in turn: "a/b/c" tries "a", "a/b" and "a/b/c". Folders that already
// exist keep their mode.
std::optional<FileError> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    // Saved at once because the stat below can overwrite errno. stat follows links, so a link to a
    // folder counts as a folder; anything else in the way is reported as ENOTDIR.
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return FileError{error == EEXIST ? ENOTDIR : error};
  }
  return std::nullopt;
}

// Stays in the target's folder because rename cannot cross file systems. The clean-ups recognise
// the name only if `id` is 32 lower-case hex digits.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::string_view id) {
  return target.parent_path() / (temp_prefix_for(target) + std::string(id) + ".tmp");
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) { return temp_path_for(target, uuid_simple()); }

namespace {

// write may take only part of the bytes or be interrupted by a signal, so the loop continues from
// `done` until everything is out.
bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A full disk or a read-only folder cannot be made on every machine the tests
// run on (root writes into a folder of mode 0500); they pretend one here.
std::atomic<int> pretended_failure{0};
std::atomic<void (*)(const std::filesystem::path&)> new_file_observer{nullptr};

// Creates the file, lets `write` fill it and flushes it unless told not to;
// a failure removes it.
template <typename Write>
std::optional<FileError> write_new_file_with(const std::filesystem::path& path, Write write,
                                             FileSync sync = FileSync::flushed) {
  if (auto observe = new_file_observer.load()) observe(path);
  if (const int os_code = pretended_failure.load()) return FileError{os_code};
  // O_EXCL makes an existing file an error, and returning here without unlink leaves that file
  // alone.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return last_io_error();
  // Closing counts as part of the write, since some file systems report a failed write only then.
  // The error is taken before unlink can change errno.
  if (!write(fd.get()) || (sync == FileSync::flushed && ::fsync(fd.get()) != 0) || !fd.close()) {
    const FileError error = last_io_error();
    ::unlink(path.c_str());
    return error;
  }
  return std::nullopt;
}

}  // namespace

// A non-zero code makes every later new file fail with it before anything is created; 0 ends that.
void set_new_file_failure_for_tests(int os_code) { pretended_failure.store(os_code); }

void set_new_file_observer_for_tests(void (*observe)(const std::filesystem::path&)) {
  new_file_observer.store(observe);
}

std::optional<FileError> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_new_file_with(path, [bytes](int fd) { return write_all(fd, bytes); });
}

namespace {

bool write_pieces(int fd, const PieceSource& next) {
  std::string piece;
  for (bool more = true; more;) {
    piece.clear();
    // The piece is written even when `next` returns false, so the last call may still deliver
    // content.
    more = next(piece);
    if (!write_all(fd, piece)) return false;
  }
  return true;
}

}  // namespace

std::optional<FileError> write_new_file(const std::filesystem::path& path, const PieceSource& next) {
  return write_new_file_with(path, [&next](int fd) { return write_pieces(fd, next); });
}

namespace {

std::optional<FileError> rename_into_place(const std::filesystem::path& temp, const std::filesystem::path& target,
                                           FileSync sync) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const FileError error = last_io_error();
    ::unlink(temp.c_str());
    return error;
  }
  // Synced only after the rename, as it is the changed directory entry that has to reach the disk.
  if (sync == FileSync::flushed) sync_dir(target.parent_path());
  return std::nullopt;
}

// Keeps aside the file `target` still is when a reader found it did not
// parse; a failure leaves both the target and (removed) `temp` unplaced.
std::optional<FileError> rescue_before_replacing(const std::filesystem::path& temp,
                                                 const std::filesystem::path& target) {
  auto error = rescue_unreadable_file(target);
  if (error) ::unlink(temp.c_str());
  return error;
}

}  // namespace

// Takes over a `temp` the caller has already written: it either becomes the target or is removed
// on failure.
std::optional<FileError> replace_with(const std::filesystem::path& temp, const std::filesystem::path& target,
                                      FileSync sync) {
  if (auto error = rescue_before_replacing(temp, target)) return error;
  return rename_into_place(temp, target, sync);
}

namespace {

template <typename Write>
std::optional<FileError> save_atomic(const std::filesystem::path& target, Write write,
                                     FileSync sync = FileSync::flushed, const PlaceFile* place = nullptr) {
  if (auto error = check_fallback_owner(target, true)) return error;
  if (target.has_parent_path()) {
    if (auto error = create_private_dirs(target.parent_path())) return error;
  }
  std::string id;
  if (auto error = make_uuid_simple(id)) return error;
  const std::filesystem::path temp = temp_path_for(target, id);
  // Marked before the file exists, so a clean-up on another thread cannot see it unmarked; the
  // mark goes when this function returns.
  const InFlightMark mark(temp.native());
  // Files a killed process left behind; only this target's, so a save never
  // scans more than its own folder.
  remove_stale_temp_files(target);
  if (auto error = write(temp)) return error;
  // The rescue copy is synced: made here, it never waits inside `place`.
  if (auto error = rescue_before_replacing(temp, target)) return error;
  if (place == nullptr) return rename_into_place(temp, target, sync);
  // Tells whether `place` called back, not whether the rename worked. If it never called, the
  // temporary file is still there and is removed below; a failed rename has already removed it.
  bool renamed = false;
  auto error = (*place)([&] {
    renamed = true;
    // Left unflushed so that `place` does not wait for the disk inside its callback; the folder is
    // synced once it has returned.
    return rename_into_place(temp, target, FileSync::unflushed);
  });
  if (!renamed) ::unlink(temp.c_str());
  if (renamed && !error && sync == FileSync::flushed) sync_dir(target.parent_path());
  return error;
}

}  // namespace

std::optional<FileError> save_bytes_atomic(const std::filesystem::path& target, std::string_view bytes,
                                           FileSync sync) {
  return save_atomic(
      target,
      [bytes, sync](const std::filesystem::path& temp) {
        return write_new_file_with(temp, [bytes](int fd) { return write_all(fd, bytes); }, sync);
      },
      sync);
}

// `place` receives the rename as a callback and decides when, or whether, it happens; content,
// flush and rescue copy are finished before that.
std::optional<FileError> save_bytes_placed(const std::filesystem::path& target, std::string_view bytes,
                                           const PlaceFile& place, FileSync sync) {
  return save_atomic(
      target,
      [bytes, sync](const std::filesystem::path& temp) {
        return write_new_file_with(temp, [bytes](int fd) { return write_all(fd, bytes); }, sync);
      },
      sync, &place);
}

void sync_file_and_folder(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe before fstat can rule it out.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  ::fsync(fd.get());
  fd.close();
  sync_dir(path.parent_path());
}

// Fetches and writes one piece at a time, so the whole content never has to be held in memory
// here.
std::optional<FileError> save_pieces_atomic(const std::filesystem::path& target, const PieceSource& next,
                                            FileSync sync) {
  return save_atomic(
      target,
      [&next, sync](const std::filesystem::path& temp) {
        return write_new_file_with(temp, [&next](int fd) { return write_pieces(fd, next); }, sync);
      },
      sync);
}

}  // namespace tw
