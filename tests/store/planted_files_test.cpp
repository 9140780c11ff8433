// Files planted in the data directory in place of a data file, or where an
// attachment was picked: every reader sets a FIFO, socket, device, folder,
// link loop or oversize file aside at once, says so once (an attachment's
// reader to the user, naming the file), holds no more than its cap, also
// when the file grows while it is read, and leaves the file where it is.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "files/attachment_file.hpp"
#include "store/json_file.hpp"
#include "store/read_file.hpp"
#include "store_fixture.hpp"

namespace tw {
namespace {

using namespace tw::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr std::size_t CAP = 64;

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

struct Planted {
  const char* what;
  std::function<void(const fs::path&)> plant;
  // What every reader gives for it: refused as not regular or as too large,
  // or (a folder, as always) the plain "Is a directory".
  FileError failure;
  // Whether the reader says so, once.
  bool reported;
  // Whether the first line tells it, or only a reader of the whole file.
  bool before_the_first_line = true;
  // Whether an attachment's reader takes it: it reads a file as it was when
  // opened, never past that, so a file that grows is no refusal there.
  bool attached_as_opened = false;
};

const FileError NOT_REGULAR{EINVAL, FileRefusal::notRegular};
const FileError TOO_LARGE{EFBIG, FileRefusal::tooLarge};

const Planted PLANTED[] = {
    {"a FIFO", [](const fs::path& p) { make_fifo(p); }, NOT_REGULAR, true},
    {"a link to a FIFO",
     [](const fs::path& p) {
       make_fifo(p.string() + ".fifo");
       fs::create_symlink(p.string() + ".fifo", p);
     },
     NOT_REGULAR, true},
    {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, NOT_REGULAR, true},
    {"a link to /dev/tty", [](const fs::path& p) { fs::create_symlink("/dev/tty", p); }, NOT_REGULAR, true},
    {"a socket", [](const fs::path& p) { make_socket(p); }, NOT_REGULAR, true},
    {"a file one byte over the cap", [](const fs::path& p) { write_text(p, std::string(CAP + 1, '[')); }, TOO_LARGE,
     true},
    {"a sparse file of 100 GB",
     [](const fs::path& p) {
       write_text(p, "[]");
       fs::resize_file(p, std::uintmax_t{100} << 30);
     },
     TOO_LARGE, true},
    {"a link to a file over the cap",
     [](const fs::path& p) {
       write_text(p.string() + ".big", std::string(CAP + 1, ' '));
       fs::create_symlink(p.string() + ".big", p);
     },
     TOO_LARGE, true},
    {"a folder", [](const fs::path& p) { fs::create_directory(p); }, FileError{EISDIR}, true},
    {"a link loop", [](const fs::path& p) { fs::create_symlink(p, p); }, FileError{ELOOP}, true},
    // Its size says 0 at the opening and its reading gives kilobytes: a file
    // that grows past the cap while it is read.
    {"a file that grows past the cap while it is read",
     [](const fs::path& p) { fs::create_symlink("/proc/self/maps", p); }, TOO_LARGE, true, false, true},
};

// Each way a data file is read.
struct Reader {
  const char* what;
  // The failure it gives, as a comparable text.
  std::function<std::string(const fs::path&)> read;
};

std::string text_of(const FileError& error) { return format_io_error(error); }

std::string text_of(const CommandError& error) {
  return format_command_error(error) + (error.kind ? " / " + std::string(error_kind_json_text(*error.kind)) : "");
}

const Reader READERS[] = {
    {"read_file",
     [](const fs::path& p) {
       FileError failure;
       if (read_file(p, CAP, &failure)) return std::string("read");
       return text_of(failure);
     }},
    {"read_first_line",
     [](const fs::path& p) {
       FileError failure;
       if (read_first_line(p, CAP, CAP, &failure)) return std::string("read");
       return text_of(failure);
     }},
    {"load_json_opt",
     [](const fs::path& p) { return std::string(load_json_opt(p, CAP, parse_word_list) ? "read" : "none"); }},
    {"load_json_checked",
     [](const fs::path& p) {
       auto loaded = load_json_checked(p, CAP, parse_word_list);
       return loaded ? std::string("read") : format_command_error(loaded.error());
     }},
    {"load_json_for_update",
     [](const fs::path& p) {
       auto loaded = load_json_for_update(p, CAP, parse_word_list);
       return loaded ? std::string("read") : format_command_error(loaded.error());
     }},
    {"read_attachment_file",
     [](const fs::path& p) {
       auto read = read_attachment_file(p.string(), p.filename().string(), CAP);
       return read ? std::string("read") : text_of(read.error());
     }},
};

std::string expected_from(const Reader& reader, const FileError& failure) {
  const std::string_view name = reader.what;
  if (name == "load_json_opt") return "none";
  if (name.starts_with("load_json")) return format_command_error(storage_error(failure));
  if (name == "read_attachment_file") return text_of(attachment_error("accounts.json", failure));
  return text_of(failure);
}

// Runs `read` with a safety net: a reader that waits on a FIFO is reported
// and let go by a writer, not left to hang the run.
std::string without_waiting(const std::function<std::string()>& read, const fs::path& path) {
  auto outcome = std::async(std::launch::async, read);
  if (outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return outcome.get();
  ADD_FAILURE() << "the reader waits on " << path;
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  return outcome.get();
}

TEST(PlantedFiles, EveryReaderSetsThemAsideAtOnceSaysSoOnceAndLeavesThemInPlace) {
  for (const auto& planted : PLANTED) {
    SCOPED_TRACE(planted.what);
    ScratchDir scratch;
    const fs::path path = scratch / "accounts.json";
    planted.plant(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    CaptureStderr();
    for (const auto& reader : READERS) {
      SCOPED_TRACE(reader.what);
      if (!planted.before_the_first_line && std::string_view(reader.what) == "read_first_line") continue;
      // Twice: a listing that meets it again says nothing more.
      for (int round = 0; round < 2; ++round) {
        const bool taken = planted.attached_as_opened && std::string_view(reader.what) == "read_attachment_file";
        EXPECT_EQ(without_waiting([&] { return reader.read(path); }, path),
                  taken ? "read" : expected_from(reader, planted.failure));
      }
    }
    const std::string said = GetCapturedStderr();
    EXPECT_EQ(said, planted.reported ? "[store] " + path.string() + ": " + text_of(planted.failure) + "\n" : "");

    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

TEST(PlantedFiles, RefusalsAreToldByTheirKind) {
  EXPECT_EQ(storage_error(NOT_REGULAR), (CommandError{ErrorCode::storage, "not a regular file", ErrorKind::notAFile}));
  EXPECT_EQ(storage_error(TOO_LARGE),
            (CommandError{ErrorCode::storage, "File too large (os error 27)", ErrorKind::fileTooLarge}));
}

TEST(PlantedFiles, AnAttachmentsRefusalNamesTheFileAndWhy) {
  const struct {
    FileError failure;
    const char* text;
  } cases[] = {
      {NOT_REGULAR, "Storage: report.pdf: not a regular file / attachmentNotAFile"},
      {TOO_LARGE, "Storage: report.pdf: larger than a message can carry / attachmentTooLarge"},
      {FileError{ENOENT}, "Storage: report.pdf: No such file or directory (os error 2) / attachmentGone"},
      {FileError{EISDIR}, "Storage: report.pdf: Is a directory (os error 21) / attachmentNotAFile"},
      {FileError{EACCES}, "Storage: report.pdf: Permission denied (os error 13) / attachmentUnreadable"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(attachment_error("report.pdf", c.failure)), c.text);
}

// The file grows as fast as the disk takes it while it is read: what is read
// is never more than the file held when it was opened, nor than the cap.
TEST(PlantedFiles, AnAttachmentGrowingWhileItIsReadIsReadAsItWasWhenOpened) {
  ScratchDir scratch;
  const fs::path path = scratch / "growing.log";
  constexpr std::size_t LIMIT = 1 << 20;
  const std::string start(LIMIT / 2, 'x');
  write_text(path, start);
  std::atomic<bool> reading{true};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string chunk(64 * 1024, 'y');
    std::size_t written = 0;
    // Stops on its own well past the cap, so that a reader without a bound
    // fails by what it returns rather than by running out of memory.
    while (reading && written < (std::size_t{256} << 20)) {
      written += static_cast<std::size_t>(std::max<ssize_t>(0, ::write(fd, chunk.data(), chunk.size())));
    }
    ::close(fd);
  });
  for (int round = 0; round < 20; ++round) {
    auto read = read_attachment_file(path.string(), "growing.log", LIMIT);
    if (!read) {
      EXPECT_EQ(read.error().kind, ErrorKind::attachmentTooLarge);
      break;
    }
    ASSERT_LE(read->size(), LIMIT);
    EXPECT_EQ(read->substr(0, start.size()), start);
  }
  reading = false;
  writer.join();
}

TEST(PlantedFiles, ANewFileInThePlaceOfOneSetAsideIsReportedAgain) {
  ScratchDir scratch;
  const fs::path path = scratch / "settings.json";
  make_fifo(path);
  CaptureStderr();
  EXPECT_FALSE(load_json_opt(path, CAP, parse_word_list));
  // Kept beside it, so that the new one cannot get the old one's inode.
  fs::rename(path, scratch / "old");
  make_fifo(path);
  EXPECT_FALSE(load_json_opt(path, CAP, parse_word_list));
  const std::string line = "[store] " + path.string() + ": not a regular file\n";
  EXPECT_EQ(GetCapturedStderr(), line + line);
}

TEST(PlantedFiles, FilesWithinTheCapAreReadWhole) {
  ScratchDir scratch;
  const std::string at_cap = "[\"" + std::string(CAP - 4, 'a') + "\"]";
  write_text(scratch / "at-cap.json", at_cap);
  fs::create_symlink(scratch / "at-cap.json", scratch / "link.json");
  for (const char* name : {"at-cap.json", "link.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(scratch / name, CAP), at_cap);
    EXPECT_EQ(load_json_opt(scratch / name, CAP, parse_word_list), WordList{std::string(CAP - 4, 'a')});
  }
  // Grown past the size seen at the opening (0) but within the cap: read whole.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string command_line{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(command_line.empty());
  EXPECT_EQ(read_file("/proc/self/cmdline", command_line.size() + 4096), command_line);
}

TEST(PlantedFiles, AFirstLineIsReadNoFurtherThanItsLimit) {
  ScratchDir scratch;
  const fs::path path = scratch / "record.send";
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"a line within the limit", "{\"a\":1}\nmessage", "{\"a\":1}"},
      {"a line that ends at the limit", std::string(CAP - 1, 'x') + "\nrest", std::string(CAP - 1, 'x')},
      {"a line that ends past the limit", std::string(CAP, 'x') + "\n", std::nullopt},
      {"a file with no end of line", std::string(10 * CAP, 'x'), std::nullopt},
      {"an empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.content);
    FileError failure{-1};
    EXPECT_EQ(read_first_line(path, 100 * CAP, CAP, &failure), c.line);
    EXPECT_EQ(failure.os_code, -1);
  }
}

}  // namespace
}  // namespace tw
