#include "files/allowed_attachments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/scratch_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The allow-list lives for the process, so every test works on paths inside
// its own fresh directory.

TEST(AllowedAttachments, NothingIsAllowedBeforeItIsChosen) {
  testing::ScratchDir dir;
  auto file = dir.path() / "a.txt";
  { std::ofstream(file) << "abc"; }
  EXPECT_FALSE(is_allowed_attachment(file.string()));
  EXPECT_FALSE(is_allowed_attachment(""));
  EXPECT_FALSE(is_allowed_attachment("/"));
}

TEST(AllowedAttachments, ChosenFileIsDescribedAndAllowed) {
  testing::ScratchDir dir;
  auto file = dir.path() / "Bericht 2024.pdf";
  { std::ofstream(file) << "12345"; }
  auto chosen = register_attachment_path(file.string());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (OutgoingAttachment{"Bericht 2024.pdf", 5, file.string(), std::nullopt}));

  const std::string base = dir.path().string();
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {base + "/Bericht 2024.pdf", true},
      {"/" + base + "//Bericht 2024.pdf", true},
      {base + "/./Bericht 2024.pdf/", true},
      {base + "/Bericht 2024.PDF", false},
      {base + "/sub/../Bericht 2024.pdf", false},
      {base + "\\Bericht 2024.pdf", false},
      {base.substr(1) + "/Bericht 2024.pdf", false},
      {base, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_attachment(c.path), c.allowed) << c.path;
  }
}

TEST(AllowedAttachments, OnlyRegularFilesAreChosen) {
  testing::ScratchDir dir;
  auto folder = dir.path() / "folder";
  fs::create_directory(folder);
  auto target = dir.path() / "target.txt";
  { std::ofstream(target) << "xy"; }
  auto link = dir.path() / "link.txt";
  fs::create_symlink(target, link);
  auto dangling = dir.path() / "dangling";
  fs::create_symlink(dir.path() / "gone", dangling);

  EXPECT_FALSE(register_attachment_path(folder.string()).has_value());
  EXPECT_FALSE(is_allowed_attachment(folder.string()));
  EXPECT_FALSE(register_attachment_path((dir.path() / "missing.txt").string()).has_value());
  EXPECT_FALSE(is_allowed_attachment((dir.path() / "missing.txt").string()));
  EXPECT_FALSE(register_attachment_path(dangling.string()).has_value());

  // A link to a regular file is followed for the check and keeps its own name.
  auto chosen = register_attachment_path(link.string());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (OutgoingAttachment{"link.txt", 2, link.string(), std::nullopt}));
  EXPECT_TRUE(is_allowed_attachment(link.string()));
  EXPECT_FALSE(is_allowed_attachment(target.string()));
}

TEST(AllowedAttachments, NameThatIsNotTextIsAllowedButNotDescribed) {
  testing::ScratchDir dir;
  auto file = dir.path() / "bad\xff.txt";
  { std::ofstream(file) << "x"; }
  EXPECT_FALSE(register_attachment_path(file.string()).has_value());
  EXPECT_TRUE(is_allowed_attachment(file.string()));
}

TEST(AllowedAttachments, PathsBecomeAttachmentsInOrderLeavingOutTheRest) {
  testing::ScratchDir dir;
  const auto base = dir.path().string();
  { std::ofstream(dir.path() / "b.txt") << "bb"; }
  { std::ofstream(dir.path() / "a.txt") << "a"; }
  fs::create_directory(dir.path() / "folder");
  const auto attachments = attachments_from_paths(
      {base + "/b.txt", base + "/folder", base + "/missing", base + "/a.txt", base + "/b.txt"});
  const std::vector<OutgoingAttachment> expected{
      {"b.txt", 2, base + "/b.txt", std::nullopt},
      {"a.txt", 1, base + "/a.txt", std::nullopt},
      {"b.txt", 2, base + "/b.txt", std::nullopt},
  };
  EXPECT_EQ(attachments, expected);
  EXPECT_TRUE(attachments_from_paths({}).empty());
}

TEST(AllowedAttachments, ListedDraftPathsAreAllowedAsWritten) {
  allow_attachment_path("relative/dir//draft-file.txt");
  EXPECT_TRUE(is_allowed_attachment("relative/dir/draft-file.txt"));
  EXPECT_FALSE(is_allowed_attachment("/relative/dir/draft-file.txt"));
}

}  // namespace
}  // namespace tw
