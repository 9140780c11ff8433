#include "store/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "store/diagnostic.hpp"

namespace tw {
namespace {

TEST(FileError, DisplayTextAndStorageError) {
  EXPECT_EQ(format_io_error({ENOENT}), "No such file or directory (os error 2)");
  EXPECT_EQ(format_io_error({EACCES}), "Permission denied (os error 13)");
  const CommandError error = storage_error({ENOSPC});
  EXPECT_EQ(error.code, ErrorCode::storage);
  EXPECT_EQ(format_command_error(error), "Storage: No space left on device (os error 28)");
  // A failure of a named file keeps the name before the system's words, and the kind.
  EXPECT_EQ(storage_error("notes.txt", {EROFS}),
            (CommandError{ErrorCode::storage, "notes.txt: Read-only file system (os error 30)", ErrorKind::fileDenied}));
}

// The window says these in the user's language; any other failure keeps the system's words alone.
TEST(FileError, KindsTheWindowCanName) {
  const std::pair<int, std::optional<ErrorKind>> cases[] = {
      {ENOSPC, ErrorKind::diskFull},   {EDQUOT, ErrorKind::diskFull},   {ENOENT, ErrorKind::fileGone},
      {ENOTDIR, ErrorKind::fileGone},  {EACCES, ErrorKind::fileDenied}, {EPERM, ErrorKind::fileDenied},
      {EROFS, ErrorKind::fileDenied},  {EISDIR, ErrorKind::notAFile},   {ELOOP, ErrorKind::notAFile},
      {EIO, std::nullopt},             {EMFILE, std::nullopt},
  };
  for (const auto& [code, kind] : cases) {
    const CommandError error = storage_error({code});
    EXPECT_EQ(error.kind, kind) << code;
    EXPECT_EQ(error.detail, format_io_error({code}));
  }
}

TEST(DisplayPath, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"/data/K\xC3\xB6ln.json", "/data/K\xC3\xB6ln.json"},
      {"/data/\xFF.json", "/data/\xEF\xBF\xBD.json"},
      // A truncated sequence is one replacement, then the next byte anew.
      {"/d/\xE2\x82/x", "/d/\xEF\xBF\xBD/x"},
      // Surrogate code points and overlong forms are not UTF-8.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_path(std::filesystem::path(c.raw)), c.shown) << c.raw;
}

}  // namespace
}  // namespace tw
