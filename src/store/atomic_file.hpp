#pragma once
// Whole-file replacement: a temporary file beside the target, flushed to disk,
// then renamed over it, so a reader or a power cut sees the old file or the
// complete new one, never a part.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/io_error.hpp"
#include "store/read_file.hpp"
#include "store/unreadable_files.hpp"

namespace tw {

// Creates `dir` and every missing folder above it, each new one 0700.
std::optional<FileError> create_private_dirs(const std::filesystem::path& dir);

// The sibling the target is written through: its extension (or, without one,
// nothing) replaced by 32 random hex digits and ".tmp"; a.json -> a.<hex>.tmp.
std::filesystem::path temp_path_for(const std::filesystem::path& target);
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::string_view id);

// Removes the temporary files of `target` that an earlier, interrupted save
// left: exactly the name shape above, regular files of this user (links are
// never followed), and none that a save of this process is writing now.
void remove_stale_temp_files(const std::filesystem::path& target);

// Removes what saves interrupted by an earlier run left anywhere below the
// data directory: files of the temporary name shape above (of any target),
// regular files of this user (links are never followed), last written before
// this process `started`. A running save keeps its file: this process's own
// are written after the start and are skipped while in flight anyway, and no
// other instance writes the data directory while this one runs.
void remove_stale_temp_files_below(const std::filesystem::path& data_dir,
                                   std::chrono::system_clock::time_point started);

// Whether a write waits for the disk. `flushed` syncs the file before it is
// renamed into place and its folder after. `unflushed` syncs neither: the new
// content outlives a killed program all the same, but a crash of the whole
// system may leave the old file, or on some file systems an empty one; only
// for a file that is a hint past such a crash.
enum class FileSync { flushed, unflushed };

// Writes a new 0600 file holding `bytes` and flushes it to disk. A file that
// already exists at `path` is an error, so no planted link is followed.
std::optional<FileError> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Makes every new file fail with `os_code` (ENOSPC, EROFS, ...) as its
// creation would on such a disk, until it is called with 0.
void set_new_file_failure_for_tests(int os_code);

// Shows tests each new file as it is created, on the thread that writes it;
// nullptr stops it.
void set_new_file_observer_for_tests(void (*observe)(const std::filesystem::path& path));

// Renames `temp` over `target` and flushes the folder (unless `unflushed`),
// keeping aside first a target noted as unreadable (unreadable_files.hpp). A
// failed rename removes `temp` and leaves the target as it was.
std::optional<FileError> replace_with(const std::filesystem::path& temp, const std::filesystem::path& target,
                                      FileSync sync = FileSync::flushed);

// Creates the parent folders, writes a temporary sibling and renames it over
// the target; 0600, flushed before and after the rename unless `unflushed`.
std::optional<FileError> save_bytes_atomic(const std::filesystem::path& target, std::string_view bytes,
                                           FileSync sync = FileSync::flushed);

// The rename step of a save, handed to the caller's PlaceFile.
using RenameStep = std::function<std::optional<FileError>()>;
// Runs the rename step, or leaves it out when the new content must not go
// in; returns what the step returned (none when it was left out).
using PlaceFile = std::function<std::optional<FileError>(const RenameStep& rename)>;

// save_bytes_atomic with the rename left to `place`: a caller that orders
// the writes of one file decides there, under a short lock of its own,
// whether this content still goes in. No sync runs inside it: neither the
// folder's nor the copy kept of a file noted as unreadable, which is made
// before. A temporary file whose rename was left out is removed.
std::optional<FileError> save_bytes_placed(const std::filesystem::path& target, std::string_view bytes,
                                           const PlaceFile& place, FileSync sync = FileSync::flushed);

// Syncs a regular file written `unflushed` (never a link, FIFO or device),
// then its folder; does nothing when there is no such file.
void sync_file_and_folder(const std::filesystem::path& path);

}  // namespace tw
