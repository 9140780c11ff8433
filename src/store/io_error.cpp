/*
 * Carries a failed system call's errno into display text, an error kind and the error that
 * commands return.
 */
#include "store/io_error.hpp"

#include <cerrno>
#include <system_error>

namespace tw {

// Must run before any other call that can change errno.
FileError last_io_error() { return FileError{errno}; }

std::string format_io_error(const FileError& error) {
  // A file refused as too large falls through to the system's text for its code.
  if (error.refusal == FileRefusal::notRegular) return "not a regular file";
  return std::system_category().message(error.os_code) + " (os error " + std::to_string(error.os_code) + ")";
}

std::optional<ErrorKind> file_error_kind(const FileError& error) {
  switch (error.refusal) {
    case FileRefusal::none: break;
    case FileRefusal::notRegular: return ErrorKind::notAFile;
    case FileRefusal::tooLarge: return ErrorKind::fileTooLarge;
  }
  switch (error.os_code) {
    case ENOSPC:
    case EDQUOT: return ErrorKind::diskFull;
    case ENOENT:
    // ENOTDIR means a parent in the path is no folder, so the file cannot exist.
    case ENOTDIR: return ErrorKind::fileGone;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::fileDenied;
    case EISDIR:
    case ELOOP: return ErrorKind::notAFile;
    default: return std::nullopt;
  }
}

CommandError storage_error(const FileError& error) {
  return CommandError{ErrorCode::storage, format_io_error(error), file_error_kind(error)};
}

CommandError storage_error(std::string_view what, const FileError& error) {
  CommandError failure = storage_error(error);
  failure.detail = std::string(what) + ": " + *failure.detail;
  return failure;
}

}  // namespace tw
