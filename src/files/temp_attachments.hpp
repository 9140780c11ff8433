#pragma once
// Attachment files written outside the data directory: received attachments
// put into fresh private folders for opening with their default program,
// attachments saved where the user chose, and the start-up purge of old
// folders.
//
// Received files carry no separate download mark: a second file beside the
// attachment would only be a stray file here, and nothing on Linux reads one.
// The caution such a mark asks for comes from the mode instead: every file
// written here is 0600 and never executable, so a desktop does not run it as
// a program, and the caller never opens a type on RISKY_EXTENSIONS directly.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "records/error.hpp"

namespace tw {

// Temporary attachment folders are named this prefix followed by 32
// lower-case hexadecimal digits of a fresh random UUID.
inline constexpr std::string_view TEMP_FOLDER_PREFIX = "tarnwick-mail-";

// Folders whose last write lies further back than this are purged.
inline constexpr std::chrono::seconds TEMP_FOLDER_MAX_AGE{86'400};

// Writes `content` under the sanitised `name` into a new private folder
// (0700, created exclusively) in the system's temporary directory and
// returns the file's path. A failure is a storage error with the system's
// text; a folder created before a failed write stays for the purge.
Result<std::filesystem::path> write_temp_attachment(std::string_view name, std::string_view content);
Result<std::filesystem::path> write_temp_attachment(const std::filesystem::path& temp_dir, std::string_view name,
                                                    std::string_view content);

// Creates or replaces the file at `path` with `content`; the file ends up
// 0600 whatever mode it had before, so a replaced program loses its
// executable bits.
Result<void> write_downloaded_file(const std::filesystem::path& path, std::string_view content);

// Removes, with their contents, the temporary attachment folders of the
// system's temporary directory that this user owns and that were last
// written more than TEMP_FOLDER_MAX_AGE before `now`. Links and plain files
// of that name are left alone, and nothing is followed out of a folder.
// Never fails and reports nothing.
void purge_temp_files();
void purge_temp_files(const std::filesystem::path& temp_dir, std::chrono::system_clock::time_point now);

}  // namespace tw
