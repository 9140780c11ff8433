/*
 * Checks that a path names a regular file within a size limit and reads it into memory, turning
 * failures into errors that name the file. attachment_refusal holds the one rule on type and size,
 * applied first to what the path names and again to the open descriptor. Refusals and system
 * errors both travel as a FileError, from which attachment_error makes the text and
 * attachment_kind the kind.
 */
#include "files/attachment_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "store/unique_fd.hpp"

namespace tw {
namespace {

// The size is judged only for regular files, and a file of exactly `limit` bytes passes.
std::optional<FileError> attachment_refusal(const struct stat& st, std::uint64_t limit) {
  if (S_ISDIR(st.st_mode)) return FileError{EISDIR};
  if (!S_ISREG(st.st_mode)) return FileError{EINVAL, FileRefusal::notRegular};
  if (static_cast<std::uint64_t>(st.st_size) > limit) return FileError{EFBIG, FileRefusal::tooLarge};
  return std::nullopt;
}

ErrorKind attachment_kind(const FileError& error) {
  // The refusal is looked at before the system code, so the EINVAL and EFBIG set by
  // attachment_refusal never end as attachmentUnreadable.
  switch (error.refusal) {
    case FileRefusal::notRegular: return ErrorKind::attachmentNotAFile;
    case FileRefusal::tooLarge: return ErrorKind::attachmentTooLarge;
    case FileRefusal::none: break;
  }
  switch (error.os_code) {
    case ENOENT:
    case ENOTDIR: return ErrorKind::attachmentGone;
    case EISDIR:
    case ELOOP:
    case ENXIO: return ErrorKind::attachmentNotAFile;
    default: return ErrorKind::attachmentUnreadable;
  }
}

}  // namespace

CommandError attachment_error(std::string_view filename, const FileError& error) {
  std::string why =
      error.refusal == FileRefusal::tooLarge ? "larger than a message can carry" : format_io_error(error);
  return command_error_new(ErrorCode::storage, std::string(filename) + ": " + why, attachment_kind(error));
}

CommandError message_too_large_error(std::uint64_t limit) {
  return command_error_new(
      ErrorCode::tooLarge,
      "the message is larger than " + std::to_string(limit) + " bytes, the most the program builds",
      ErrorKind::messageTooLarge);
}

Result<std::uint64_t> examine_attachment_file(const std::string& path, std::string_view filename,
                                              std::uint64_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return attachment_error(filename, last_io_error());
  if (auto refused = attachment_refusal(st, limit)) return attachment_error(filename, *refused);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_attachment_file(const std::string& path, std::string_view filename,
                                         std::uint64_t limit) {
  // Looked at before it is opened, so that not even a non-blocking open
  // reaches a device; the descriptor is checked again, as the path may name
  // something else by then.
  auto examined = examine_attachment_file(path, filename, limit);
  if (!examined) return std::move(examined).error();
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the path's place,
  // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
  // descriptor out of executed programs.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return attachment_error(filename, last_io_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return attachment_error(filename, last_io_error());
  if (auto refused = attachment_refusal(st, limit)) return attachment_error(filename, *refused);

  // Fixed from the open descriptor, so the loop stops here even if the file grows.
  const auto size = static_cast<std::size_t>(st.st_size);
  std::string bytes(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    // Each call asks for at most 1 MiB, and a short read only advances `have`: 2,500,000 bytes
    // take at least three calls.
    const ssize_t n = ::read(fd.get(), bytes.data() + have, std::min<std::size_t>(size - have, 1 << 20));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return attachment_error(filename, last_io_error());
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // A file cut short meanwhile gives what it still held.
  bytes.resize(have);
  return bytes;
}

}  // namespace tw
