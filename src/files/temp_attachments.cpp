#include "files/temp_attachments.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "files/file_names.hpp"
#include "store/io_error.hpp"
#include "store/random_id.hpp"
#include "store/unique_fd.hpp"

namespace tw {
namespace {

// Our folders hold one file; the bound only keeps a hostile tree from
// exhausting the stack.
constexpr int MAX_REMOVE_DEPTH = 32;

bool is_temp_folder_name(std::string_view name) {
  if (!name.starts_with(TEMP_FOLDER_PREFIX)) return false;
  std::string_view digits = name.substr(TEMP_FOLDER_PREFIX.size());
  return digits.size() == 32 && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return storage_error(last_io_error());
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Empties the directory `fd` refers to; `fd` is taken over.
void remove_contents(int fd, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0 || errno != EISDIR || depth >= MAX_REMOVE_DEPTH) continue;
    int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    remove_contents(child, depth + 1);
    ::unlinkat(fd, entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(dir);
}

bool is_older(const struct stat& info, std::chrono::system_clock::time_point cutoff) {
  auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return written < cutoff;
}

void purge_entry(int temp_fd, const char* name, std::chrono::system_clock::time_point cutoff) {
  // O_NOFOLLOW and O_DIRECTORY refuse links and plain files; the checks run
  // on the opened folder itself, so what is checked is what gets emptied.
  UniqueFd folder(::openat(temp_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return;
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid() || !is_older(info, cutoff)) return;
  remove_contents(folder.release(), 1);
  ::unlinkat(temp_fd, name, AT_REMOVEDIR);
}

}  // namespace

Result<std::filesystem::path> write_temp_attachment(std::string_view name, std::string_view content) {
  std::error_code error;
  auto temp_dir = std::filesystem::temp_directory_path(error);
  if (error) return storage_error(IoError{error.value()});
  return write_temp_attachment(temp_dir, name, content);
}

Result<std::filesystem::path> write_temp_attachment(const std::filesystem::path& temp_dir, std::string_view name,
                                                    std::string_view content) {
  // mkdir fails on any existing entry, a planted link included, so the
  // folder is always our own new one.
  std::string id;
  if (auto error = make_uuid_simple(id)) return storage_error(*error);
  auto folder = temp_dir / (std::string(TEMP_FOLDER_PREFIX) + id);
  if (::mkdir(folder.c_str(), 0700) != 0) return storage_error(last_io_error());
  auto file = folder / sanitize_file_name(name);
  if (auto written = write_downloaded_file(file, content); !written) return std::move(written).error();
  return file;
}

Result<void> write_downloaded_file(const std::filesystem::path& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return storage_error(last_io_error());
  // The mode is set before the old content goes, so a file whose mode cannot
  // be changed is left as it was.
  if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), 0) != 0) return storage_error(last_io_error());
  if (auto written = write_all(fd.get(), content); !written) return written;
  if (::close(fd.release()) != 0) return storage_error(last_io_error());
  return {};
}

void purge_temp_files() {
  std::error_code error;
  auto temp_dir = std::filesystem::temp_directory_path(error);
  if (error) return;
  purge_temp_files(temp_dir, std::chrono::system_clock::now());
}

void purge_temp_files(const std::filesystem::path& temp_dir, std::chrono::system_clock::time_point now) {
  DIR* listing = ::opendir(temp_dir.c_str());
  if (listing == nullptr) return;
  const auto cutoff = now - TEMP_FOLDER_MAX_AGE;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temp_folder_name(entry->d_name)) purge_entry(::dirfd(listing), entry->d_name, cutoff);
  }
  ::closedir(listing);
}

}  // namespace tw
