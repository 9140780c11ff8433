#include "store/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "store/diagnostic.hpp"

namespace tw {
namespace {

TEST(FileError, DisplayTextAndStorageError) {
  EXPECT_EQ(format_io_error({ENOENT}), "No such file or directory (os error 2)");
  EXPECT_EQ(format_io_error({EACCES}), "Permission denied (os error 13)");
  const CommandError error = storage_error({ENOSPC});
  EXPECT_EQ(error.code, ErrorCode::storage);
  EXPECT_EQ(format_command_error(error), "Storage: No space left on device (os error 28)");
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
