#pragma once
// The failure of a file-system operation, as callers show it and report it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.hpp"

namespace tw {

// Why a reader set a file aside without reading it: it is not a regular
// file (a FIFO, a device, a socket; a folder fails as its read does), or it
// is larger than anything the program writes there.
enum class FileRefusal : std::uint8_t { none, notRegular, tooLarge };

struct FileError {
  int os_code = 0;
  // When set, `os_code` is EINVAL (not regular) or EFBIG (too large).
  FileRefusal refusal = FileRefusal::none;

  bool operator==(const FileError&) const = default;
};

// The failure that `errno` describes right now.
FileError last_io_error();

// The system's message for the code, then " (os error N)":
// "No such file or directory (os error 2)"; a file refused as not regular is
// "not a regular file".
std::string format_io_error(const FileError& error);

// What the window can say about the failure in the user's language, when
// it is one it tells apart: no space, not there, access refused; something
// other than a file (a folder, a link loop, a FIFO, socket or device:
// notAFile); a file larger than the program writes there (fileTooLarge).
std::optional<ErrorKind> file_error_kind(const FileError& error);

// A storage failure as commands report it: code storage, the display text as
// detail, and its kind.
CommandError storage_error(const FileError& error);
// The same for a failure of one named file or step: "<what>: " before the
// display text, e.g. "notes.txt: No such file or directory (os error 2)".
CommandError storage_error(std::string_view what, const FileError& error);

}  // namespace tw
