#pragma once
// The failure of a file-system operation, as callers show it and report it.

#include <optional>
#include <string>
#include <string_view>

#include "records/error.hpp"

namespace tw {

struct FileError {
  int os_code = 0;

  bool operator==(const FileError&) const = default;
};

// The failure that `errno` describes right now.
FileError last_io_error();

// The system's message for the code, then " (os error N)":
// "No such file or directory (os error 2)".
std::string format_io_error(const FileError& error);

// What the window can say about the failure in the user's language, when
// it is one it tells apart (no space, not there, access refused).
std::optional<ErrorKind> file_error_kind(const FileError& error);

// A storage failure as commands report it: code storage, the display text as
// detail, and its kind.
CommandError storage_error(const FileError& error);
// The same for a failure of one named file or step: "<what>: " before the
// display text, e.g. "notes.txt: No such file or directory (os error 2)".
CommandError storage_error(std::string_view what, const FileError& error);

}  // namespace tw
