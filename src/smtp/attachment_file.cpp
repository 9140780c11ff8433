/*
 * Reads a whole file into memory through the POSIX calls, in blocks of up to 64 KiB, and turns a
 * failed open or read into a storage error.
 */
#include "smtp/attachment_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "store/io_error.hpp"

namespace tw {

Result<std::string> read_attachment_file(const std::string& path, const std::string& filename) {
  const auto failed = [&filename] {
    return command_error_new(ErrorCode::storage, filename + ": " + format_io_error(last_io_error()));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed();
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // The error is built before the close, since close can overwrite errno.
      auto error = failed();
      ::close(fd);
      return error;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tw
