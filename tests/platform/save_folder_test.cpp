/*
 * Pins the order in which save_start_folder picks a folder: the given Downloads path if it is a
 * directory on disk, else the home path if that exists, else nothing. It runs against a fresh
 * temporary home that holds one plain file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/dialogs.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(SaveStartFolder, DownloadsWhenItExistsElseHome) {
  char pattern[] = "/tmp/tw-save-folder-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  const fs::path downloads = home / "Downloads";
  std::ofstream(home / "a-file") << "x";
  struct Case {
    const char* name;
    std::optional<fs::path> downloads;
    std::optional<fs::path> home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"the desktop names no Downloads", std::nullopt, home, home},
      {"named, not on disk", downloads, home, home},
      {"named, a file", home / "a-file", home, home},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"home gone as well", downloads, home / "gone", std::nullopt},
  };
  // These cases need Downloads still missing from disk, so they run before it is created below.
  for (const Case& c : cases) EXPECT_EQ(save_start_folder(c.downloads, c.home), c.expected) << c.name;
  fs::create_directory(downloads);
  EXPECT_EQ(save_start_folder(downloads, home), downloads);
  fs::remove_all(home);
}

}  // namespace
}  // namespace tw
