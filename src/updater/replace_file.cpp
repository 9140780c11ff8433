/*
 * Writes the new contents to a temporary file and renames it over the target. Every step before
 * the rename touches only the temporary file, and a failure there removes it, so the target keeps
 * its old contents.
 */
#include "updater/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "store/io_error.hpp"

namespace tw {
namespace {

CommandError storage(const std::string& what, int error) { return storage_error(what, FileError{error}); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop goes on with the rest; one interrupted
    // by a signal is repeated.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  std::error_code ec;
  // Renaming over a symbolic link would replace the link itself, so it is resolved first. This
  // also requires that the target exists.
  const std::filesystem::path real = std::filesystem::canonical(target, ec);
  if (ec) return storage(target.string(), ec.value());

  // A rename is atomic only within one file system, hence the same directory: "/opt/app" gets
  // "/opt/.app.XXXXXX", whose last six characters mkostemp fills in.
  std::string temp = (real.parent_path() / ("." + real.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return storage("cannot create a file beside " + real.string(), errno);
  auto fail = [&](const std::string& what) {
    // close and unlink may change errno, so it is saved before the cleanup.
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return storage(what, error);
  };
  if (!write_all(fd, bytes)) return fail("cannot write the new file");
  // mkostemp creates the file for its owner only; fchmod sets the exact mode, regardless of the
  // umask.
  if (::fchmod(fd, mode) != 0) return fail("cannot set the new file's mode");
  if (::fsync(fd) != 0) return fail("cannot sync the new file");
  // Does not use `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return storage("cannot write the new file", error);
  }
  if (::rename(temp.c_str(), real.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return storage("cannot replace " + real.string(), error);
  }
  // The rename itself must reach the disk before a restart runs the file.
  const int dir = ::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tw
