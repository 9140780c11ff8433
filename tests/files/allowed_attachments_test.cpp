/*
 * Drives the process-wide list of paths that may be attached to a message through its three entry
 * points and then asks is_allowed_attachment what got in. register_attachment_path takes a single
 * chosen path, attachments_from_paths takes a batch and collects refusals, and
 * allow_attachment_path lists a path as written. Being allowed and being described are separate
 * results, so the tests check the returned OutgoingAttachment and the list independently. Real
 * files, links, a pipe and a socket are created on disk because the outcome depends on what the
 * path leads to.
 */
#include "files/allowed_attachments.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "files/attachment_file.hpp"
#include "files/scratch_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The allow-list lives for the process, so every test works on paths inside
// its own fresh directory.

TEST(AllowedAttachments, NothingIsAllowedBeforeItIsChosen) {
  testing::ScratchDir dir;
  // The file really exists, so the refusal below comes from the missing registration and not from
  // a missing file.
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
  // The size 5 is the byte count of "12345", and the path comes back exactly as it was passed in.
  EXPECT_EQ(*chosen, (OutgoingAttachment{"Bericht 2024.pdf", 5, file.string(), std::nullopt}));

  const std::string base = dir.path().string();
  struct Case {
    std::string path;
    bool allowed;
  };
  // Lookup compares paths piece by piece: doubled slashes, a "." step and a trailing slash make no
  // difference. Letter case, a ".." step, a backslash and a lost leading slash do, so "/sub/../"
  // is not resolved even though it would lead to the same file. Allowing a file does not allow its
  // directory.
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
  // The target "gone" is never created, so following this link finds nothing.
  fs::create_symlink(dir.path() / "gone", dangling);

  EXPECT_FALSE(register_attachment_path(folder.string()).has_value());
  EXPECT_FALSE(is_allowed_attachment(folder.string()));
  EXPECT_FALSE(register_attachment_path((dir.path() / "missing.txt").string()).has_value());
  EXPECT_FALSE(is_allowed_attachment((dir.path() / "missing.txt").string()));
  EXPECT_FALSE(register_attachment_path(dangling.string()).has_value());

  // A link to a regular file is followed for the check and keeps its own name.
  auto chosen = register_attachment_path(link.string());
  ASSERT_TRUE(chosen.has_value());
  // The size 2 is that of the target's content "xy", while name and path are the link's.
  EXPECT_EQ(*chosen, (OutgoingAttachment{"link.txt", 2, link.string(), std::nullopt}));
  EXPECT_TRUE(is_allowed_attachment(link.string()));
  // Allowing the link does not extend to the file behind it, since entries are matched by path and
  // not by the file they resolve to.
  EXPECT_FALSE(is_allowed_attachment(target.string()));
}

TEST(AllowedAttachments, NameThatIsNotTextIsAllowedButNotDescribed) {
  testing::ScratchDir dir;
  // The byte 0xff cannot occur in UTF-8, so this name has no text form to put in a description,
  // though the file system path is usable.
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
  std::vector<CommandError> refused;
  // Of the five inputs the folder and the missing file drop out. The repeated b.txt stays in
  // twice, so the result keeps input order and is not deduplicated.
  const auto attachments = attachments_from_paths(
      {base + "/b.txt", base + "/folder", base + "/missing", base + "/a.txt", base + "/b.txt"}, &refused);
  const std::vector<OutgoingAttachment> expected{
      {"b.txt", 2, base + "/b.txt", std::nullopt},
      {"a.txt", 1, base + "/a.txt", std::nullopt},
      {"b.txt", 2, base + "/b.txt", std::nullopt},
  };
  EXPECT_EQ(attachments, expected);
  // Refusals keep input order too, and each text joins the last path component with the system's
  // error message.
  const std::vector<CommandError> said{
      command_error_new(ErrorCode::storage, "folder: Is a directory (os error 21)", ErrorKind::attachmentNotAFile),
      command_error_new(ErrorCode::storage, "missing: No such file or directory (os error 2)",
                        ErrorKind::attachmentGone),
  };
  EXPECT_EQ(refused, said);
  // The refusal list may be left out, and an empty batch gives an empty result.
  EXPECT_TRUE(attachments_from_paths({}).empty());
}

// Picked or dropped, a path that names no file a message can carry is
// refused by name at once, is not allowed, and nothing waits on it.
TEST(AllowedAttachments, WhatNoMessageCanCarryIsRefusedByNameWhenChosen) {
  testing::ScratchDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, so a check that simply
  // opened the path would hang here.
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir.path() / "zero.bin";
  // Reading this device never reaches an end. The expected refusal names the link, "zero.bin", and
  // not the device behind it.
  fs::create_symlink("/dev/zero", zero);
  const fs::path socket_path = dir.path() / "sock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating null byte that strcpy writes into the
    // fixed-size sun_path.
    ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    // Binding is what creates the socket's entry in the directory, and that entry remains after
    // the descriptor is closed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const fs::path sparse = dir.path() / "sparse.img";
  { std::ofstream(sparse) << "x"; }
  // Growing the file by resizing gives it a length of 2 << 30 = 2147483648 bytes without writing
  // that much data. The shift is done in uintmax_t because the result does not fit a 32-bit int.
  fs::resize_file(sparse, std::uintmax_t{2} << 30);
  const fs::path at_limit = dir.path() / "at-limit.bin";
  { std::ofstream(at_limit) << "x"; }
  // The limit is inclusive: a file of exactly this size is accepted, and one byte more is refused.
  fs::resize_file(at_limit, ATTACHMENT_FILE_LIMIT);
  const fs::path over_limit = dir.path() / "over-limit.bin";
  { std::ofstream(over_limit) << "x"; }
  fs::resize_file(over_limit, ATTACHMENT_FILE_LIMIT + 1);

  const struct {
    fs::path path;
    // An empty value means the path is accepted, so this one field drives the three expectations
    // in the loop.
    std::optional<CommandError> refused;
  } cases[] = {
      {fifo, command_error_new(ErrorCode::storage, "pipe: not a regular file", ErrorKind::attachmentNotAFile)},
      {zero, command_error_new(ErrorCode::storage, "zero.bin: not a regular file", ErrorKind::attachmentNotAFile)},
      {socket_path, command_error_new(ErrorCode::storage, "sock: not a regular file", ErrorKind::attachmentNotAFile)},
      {sparse, command_error_new(ErrorCode::storage, "sparse.img: larger than a message can carry",
                                 ErrorKind::attachmentTooLarge)},
      {over_limit, command_error_new(ErrorCode::storage, "over-limit.bin: larger than a message can carry",
                                     ErrorKind::attachmentTooLarge)},
      {at_limit, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    // Declared inside the loop so that a refusal from one case cannot carry over into the accepted
    // one, which must leave it empty.
    std::optional<CommandError> refused;
    const auto chosen = register_attachment_path(c.path.string(), &refused);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(chosen.has_value(), !c.refused);
    EXPECT_EQ(is_allowed_attachment(c.path.string()), !c.refused);
  }
}

TEST(AllowedAttachments, ListedDraftPathsAreAllowedAsWritten) {
  // No file is created for this path: listing it needs no check on disk. The doubled slash still
  // matches a single one, but the relative path does not match its absolute twin.
  allow_attachment_path("relative/dir//draft-file.txt");
  EXPECT_TRUE(is_allowed_attachment("relative/dir/draft-file.txt"));
  EXPECT_FALSE(is_allowed_attachment("/relative/dir/draft-file.txt"));
}

}  // namespace
}  // namespace tw
