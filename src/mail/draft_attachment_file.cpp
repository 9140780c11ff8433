/*
 * Reads a whole file through a 64 KiB buffer with POSIX calls, retrying interrupted reads and
 * closing the descriptor on success and on a failed read.
 */
#include "mail/draft_attachment_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "store/io_error.hpp"

namespace tw {

Result<std::string> read_draft_attachment_file(const std::string& path, const std::string& filename) {
  auto failure = [&filename] {
    return storage_error(filename, last_io_error());
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure();
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Built before close, which may overwrite the errno that describes the failed read.
      auto error = failure();
      ::close(fd);
      return error;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace tw
