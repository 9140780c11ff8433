/*
 * Keeps two tables for the life of the process, each under its own lock: the faults already
 * logged, and the latest unreadable version noted for each path. A rescue reads the file again,
 * compares its identity with the note and copies the content aside, ending the note once that is
 * done or no longer needed.
 */
#include "store/unreadable_files.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <string>

#include "store/atomic_file.hpp"
#include "store/clock.hpp"
#include "store/diagnostic.hpp"
#include "store/read_limits.hpp"

namespace tw {
namespace {

std::mutex reported_lock;
std::set<std::tuple<std::string, std::uint64_t, std::uint64_t, std::string>> reported;

std::mutex notes_lock;
std::map<std::filesystem::path, FileIdentity> notes;

// A second try within the same millisecond still gets a new name: "x.unreadable-5", then
// "x.unreadable-5-1".
std::filesystem::path rescue_path(const std::filesystem::path& target, int attempt) {
  std::string name = target.filename().native() + ".unreadable-" + std::to_string(unix_millis_now());
  if (attempt > 0) name += "-" + std::to_string(attempt);
  return target.parent_path() / name;
}

}  // namespace

void report_file_once(const std::filesystem::path& path, FileIdentity identity, std::string_view what) {
  {
    std::lock_guard lock(reported_lock);
    // The text is part of the key, so a different fault in the same version is still logged.
    if (!reported.emplace(path.native(), identity.device, identity.inode, std::string(what)).second) return;
  }
  log_line("[store] ", display_path(path) + ": " + std::string(what));
}

void note_unreadable_file(const std::filesystem::path& path, FileIdentity identity) {
  std::lock_guard lock(notes_lock);
  notes[path] = identity;
}

void forget_unreadable_file(const std::filesystem::path& path) {
  std::lock_guard lock(notes_lock);
  notes.erase(path);
}

std::optional<FileError> rescue_unreadable_file(const std::filesystem::path& target) {
  // Held through the read and the copy, so two saves cannot both rescue one version. The read may
  // call report_file_once, which must therefore never take this lock.
  std::lock_guard lock(notes_lock);
  const auto note = notes.find(target);
  if (note == notes.end()) return std::nullopt;

  FileIdentity current;
  FileError unread;
  const auto content = read_file(target, DATA_FILE_LIMIT, &unread, &current);
  // A file refused now is no longer the version that was read.
  if (!content && unread.os_code != ENOENT && unread.refusal == FileRefusal::none) return unread;
  // Gone, refused or replaced since it was noted: there is nothing left to keep.
  if (!content || current != note->second) {
    notes.erase(note);
    return std::nullopt;
  }

  constexpr int MAX_ATTEMPTS = 100;
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    const std::filesystem::path copy = rescue_path(target, attempt);
    auto error = write_new_file(copy, *content);
    // Only a taken name is worth another try; other errors end the rescue with the note still in
    // place.
    if (error && error->os_code == EEXIST) continue;
    if (error) return error;
    notes.erase(note);
    log_line("[store] ", display_path(target) + ": unreadable file kept as " + display_path(copy));
    return std::nullopt;
  }
  return FileError{EEXIST};
}

}  // namespace tw
