#pragma once
// Reading what the program finds in its data directory. Whatever lies there
// may have been put there by something else, so it is read as untrusted
// input: links are followed, but only to a regular file within the caller's
// limit (store/read_limits.hpp). A FIFO, socket or device is never opened
// for a read that could wait, and nothing larger than the limit is held.
// Such a file is refused with a FileError whose `refusal` says why; a
// folder is the plain error EISDIR, as its read gives, and a link loop
// ELOOP. Each writes one "[store] " line for each version of the file
// (report_file_once), however many readers meet it; so does a file that
// grows past the limit while it is read, which is refused as too large.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "store/io_error.hpp"
#include "store/unique_fd.hpp"
#include "store/unreadable_files.hpp"

namespace tw {

struct OpenedDataFile {
  UniqueFd fd;
  // At the opening; a file still being written may grow past it.
  std::uint64_t size = 0;
  FileIdentity identity;
};

// Opens `path` for reading: a regular file of at most `limit` bytes. None
// when it cannot be opened or is refused, with `failure`, when given, telling
// why.
std::optional<OpenedDataFile> open_data_file(const std::filesystem::path& path, std::size_t limit,
                                             FileError* failure = nullptr);

// The whole content, at most `limit` bytes, of the file `open_data_file`
// takes; none when it cannot be read, with `failure` (and errno) telling why.
// Never holds more than `limit` bytes, however the file grows meanwhile.
// `identity`, when given, receives the identity of the version that was read.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit,
                                     FileError* failure = nullptr, FileIdentity* identity = nullptr);

// The file's first line, without its line feed, when one ends within the
// first `line_limit` bytes; the rest of the file is not read. None when the
// file cannot be read or is refused (`failure` tells why), and when no line
// ends there (`failure` untouched).
std::optional<std::string> read_first_line(const std::filesystem::path& path, std::size_t file_limit,
                                           std::size_t line_limit, FileError* failure = nullptr);

}  // namespace tw
