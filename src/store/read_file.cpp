#include "store/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tw {
namespace {

FileError refused(FileRefusal why) {
  return FileError{why == FileRefusal::tooLarge ? EFBIG : EINVAL, why};
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void report(const std::filesystem::path& path, FileIdentity identity, const FileError& error) {
  report_file_once(path, identity, format_io_error(error));
}

std::optional<FileError> check(const std::filesystem::path& path, const struct stat& st, std::size_t limit) {
  std::optional<FileError> error;
  if (S_ISDIR(st.st_mode)) {
    // A folder fails as its read would, with the system's word.
    error = FileError{EISDIR};
  } else if (!S_ISREG(st.st_mode)) {
    error = refused(FileRefusal::notRegular);
  } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
    error = refused(FileRefusal::tooLarge);
  }
  if (error) report(path, identity_of(st), *error);
  return error;
}

// A link that leads round in a circle: the link itself is the version told.
FileError loop_at(const std::filesystem::path& path) {
  const FileError error{ELOOP};
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) report(path, identity_of(st), error);
  return error;
}

// Reads up to `size` bytes, fewer only at the end of the file.
ssize_t read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

template <typename T>
std::optional<T> fail(FileError* failure, const FileError& error) {
  if (failure != nullptr) *failure = error;
  errno = error.os_code;
  return std::nullopt;
}

}  // namespace

std::optional<OpenedDataFile> open_data_file(const std::filesystem::path& path, std::size_t limit,
                                             FileError* failure) {
  // Looked at before it is opened, so that not even a non-blocking open
  // reaches a device; the descriptor is checked again, as the name may be
  // given to something else in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const FileError error = errno == ELOOP ? loop_at(path) : last_io_error();
    return fail<OpenedDataFile>(failure, error);
  }
  if (auto error = check(path, st, limit)) return fail<OpenedDataFile>(failure, *error);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail<OpenedDataFile>(failure, last_io_error());
  if (::fstat(fd.get(), &st) != 0) return fail<OpenedDataFile>(failure, last_io_error());
  if (auto error = check(path, st, limit)) return fail<OpenedDataFile>(failure, *error);
  // A regular file: reads wait for the disk only, as without the flag.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail<OpenedDataFile>(failure, last_io_error());
  return OpenedDataFile{std::move(fd), static_cast<std::uint64_t>(st.st_size), identity_of(st)};
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit, FileError* failure,
                                     FileIdentity* identity) {
  auto file = open_data_file(path, limit, failure);
  if (!file) return std::nullopt;
  if (identity != nullptr) *identity = file->identity;
  // Room for the file as its size said at the opening, which is within the
  // limit: grown by doubling, the text would be held twice while it is read.
  std::string content;
  content.reserve(static_cast<std::size_t>(file->size));
  std::array<char, 65536> chunk{};
  for (;;) {
    // One byte past the limit tells a file that grew beyond it since the check.
    const std::size_t want = std::min(chunk.size(), limit + 1 - content.size());
    const ssize_t n = read_some(file->fd.get(), chunk.data(), want);
    if (n < 0) return fail<std::string>(failure, last_io_error());
    if (n == 0) return content;
    const auto got = static_cast<std::size_t>(n);
    if (content.size() + got > limit) {
      const FileError error = refused(FileRefusal::tooLarge);
      report(path, file->identity, error);
      return fail<std::string>(failure, error);
    }
    if (content.size() + got > content.capacity()) {
      // The file grows while it is read. Room for the limit, taken from the
      // system page by page as it is filled, holds whatever it grows to; it
      // is read again from the start into that room, as copying what was
      // read would hold both at once.
      content = std::string();
      content.reserve(limit);
      if (::lseek(file->fd.get(), 0, SEEK_SET) != 0) return fail<std::string>(failure, last_io_error());
      continue;
    }
    content.append(chunk.data(), got);
  }
}

std::optional<std::string> read_first_line(const std::filesystem::path& path, std::size_t file_limit,
                                           std::size_t line_limit, FileError* failure) {
  auto file = open_data_file(path, file_limit, failure);
  if (!file) return std::nullopt;
  std::string line;
  std::array<char, 4096> chunk{};
  while (line.size() < line_limit) {
    const ssize_t n = read_some(file->fd.get(), chunk.data(), std::min(chunk.size(), line_limit - line.size()));
    if (n < 0) return fail<std::string>(failure, last_io_error());
    if (n == 0) return std::nullopt;
    const std::size_t from = line.size();
    line.append(chunk.data(), static_cast<std::size_t>(n));
    const std::size_t end = line.find('\n', from);
    if (end != std::string::npos) {
      line.resize(end);
      return line;
    }
  }
  return std::nullopt;
}

}  // namespace tw
