/*
 * Follows an attachment in the temporary directory from writing to clean-up. write_temp_attachment
 * puts each file in a folder of its own, and purge_temp_files later removes such folders by name,
 * kind, owner and age; write_downloaded_file is tested apart, as it writes to a given path. The
 * purge takes the current time as an argument, so the tests age folders by setting their
 * modification time or by passing a later time, without waiting.
 */
#include "files/temp_attachments.hpp"
#include "store/user_id.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "files/scratch_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::system_clock;

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file is there.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// lstat reports on a link itself and not its target, and the mask strips the file type so that the
// result compares directly with values such as 0600.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The time is split into whole seconds and the nanoseconds left over, as timespec requires.
// AT_SYMLINK_NOFOLLOW dates a link itself, which the purge test needs for its link case.
void set_mtime(const fs::path& path, system_clock::time_point when) {
  auto since_epoch = when.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = seconds.count();
  times[0].tv_nsec = times[1].tv_nsec =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(WriteTempAttachment, EachFileGetsItsOwnPrivateFolder) {
  testing::ScratchDir temp;
  auto first = write_temp_attachment(temp.path(), "Rechnung.pdf", "first");
  // The explicit length 6 keeps the null byte inside the content, which would otherwise end the
  // string after "sec".
  auto second = write_temp_attachment(temp.path(), "Rechnung.pdf", std::string("sec\0nd", 6));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first->parent_path(), second->parent_path());
  for (const auto& file : {*first, *second}) {
    EXPECT_EQ(file.filename(), "Rechnung.pdf");
    EXPECT_EQ(file.parent_path().parent_path(), temp.path());
    std::string folder = file.parent_path().filename();
    EXPECT_TRUE(folder.starts_with("tarnwick-mail-")) << folder;
    // The prefix "tarnwick-mail-" has 14 characters and 32 lower-case hex digits follow it, the
    // pattern by which the purge recognises the folder.
    EXPECT_EQ(folder.size(), 14u + 32u);
    EXPECT_EQ(folder.find_first_not_of("0123456789abcdef", 14), std::string::npos) << folder;
    EXPECT_EQ(mode_of(file.parent_path()), 0700);
    EXPECT_EQ(mode_of(file), 0600);
    // Nothing but the attachment lands in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  }
  EXPECT_EQ(read_file(*first), "first");
  EXPECT_EQ(read_file(*second), std::string("sec\0nd", 6));
}

TEST(WriteTempAttachment, UsesTheSanitisedName) {
  testing::ScratchDir temp;
  // The backslash steps are cut away before the file is placed, so it lands one folder below the
  // temporary directory and does not climb out of it.
  auto written = write_temp_attachment(temp.path(), "..\\..\\CON.txt", "x");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->filename(), "_CON.txt");
  EXPECT_EQ(written->parent_path().parent_path(), temp.path());
}

TEST(WriteTempAttachment, LongNamesOfWideCharactersStillFitTheFileSystem) {
  // 90 CJK characters are 270 bytes; 60 emoji 240 bytes plus the extension.
  std::string cjk;
  for (int i = 0; i < 90; ++i) cjk += "\u65e5";
  std::string emoji;
  for (int i = 0; i < 60; ++i) emoji += "\U0001F4C4";
  testing::ScratchDir temp;
  // The last name is 180 characters without an extension, so it is shortened by characters as well
  // as by bytes.
  for (const auto& name : {cjk + ".pdf", emoji + ".docx", cjk + cjk}) {
    auto written = write_temp_attachment(temp.path(), name, "x");
    ASSERT_TRUE(written.ok()) << format_command_error(written.error());
    EXPECT_EQ(read_file(*written), "x");
  }
}

TEST(WriteTempAttachment, MissingTemporaryDirectoryIsAStorageError) {
  testing::ScratchDir temp;
  // The base directory is not created on demand; its absence comes back as an error value.
  auto written = write_temp_attachment(temp.path() / "missing", "a.txt", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(format_command_error(written.error()), "Storage: No such file or directory (os error 2)");
}

TEST(WriteDownloadedFile, ReplacesContentAndDropsExecutableBits) {
  testing::ScratchDir dir;
  // The old content is longer than the new, so a write that failed to truncate would leave a
  // visible tail.
  auto path = dir.path() / "tool";
  { std::ofstream(path) << "a much longer old content"; }
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  ASSERT_TRUE(write_downloaded_file(path, "new").ok());
  EXPECT_EQ(read_file(path), "new");
  // The mode given when opening a file applies just to newly created ones, so an existing 0755
  // file reaches 0600 only if its mode is changed explicitly.
  EXPECT_EQ(mode_of(path), 0600);

  auto fresh = dir.path() / "fresh.bin";
  // Empty content still creates the file.
  ASSERT_TRUE(write_downloaded_file(fresh, "").ok());
  EXPECT_EQ(mode_of(fresh), 0600);
  EXPECT_EQ(fs::file_size(fresh), 0u);

  // A directory as the destination makes the write fail, and the detail carries the system's
  // message without a path.
  auto failed = write_downloaded_file(dir.path(), "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::storage);
  EXPECT_EQ(*failed.error().detail, "Is a directory (os error 21)");
}

TEST(PurgeTempFiles, RemovesOnlyOldOwnFoldersOfTheRightName) {
  testing::ScratchDir temp;
  testing::ScratchDir outside;
  const auto now = system_clock::now();
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const std::string prefix = "tarnwick-mail-";

  auto outside_file = outside.path() / "keep.txt";
  { std::ofstream(outside_file) << "keep"; }

  enum class Kind { folder, file, link };
  struct Case {
    std::string name;
    Kind kind;
    hours age;
    bool removed;
  };
  // Hex digits are accepted in either case, but the prefix is case-sensitive and the length must
  // be exactly 32: 31 or 33 digits, or a "g" among them, keep the folder. A file or a link stays
  // even when its name and age fit.
  const Case cases[] = {
      {prefix + hex32, Kind::folder, hours(48), true},
      {prefix + "0123456789ABCDEF0123456789ABCDEF", Kind::folder, hours(48), true},
      {prefix + hex32.substr(0, 31), Kind::folder, hours(48), false},
      {prefix + hex32 + "0", Kind::folder, hours(48), false},
      {prefix + "g123456789abcdef0123456789abcdef", Kind::folder, hours(48), false},
      {"Tarnwick-mail-" + hex32, Kind::folder, hours(48), false},
      {"x" + prefix + hex32, Kind::folder, hours(48), false},
      {prefix + "11111111111111111111111111111111", Kind::file, hours(48), false},
      {prefix + "22222222222222222222222222222222", Kind::link, hours(48), false},
      {prefix + "33333333333333333333333333333333", Kind::folder, hours(23), false},
      // Exactly one day old is not older than the cutoff.
      {prefix + "44444444444444444444444444444444", Kind::folder, hours(24), false},
      {prefix + "55555555555555555555555555555555", Kind::folder, hours(25), true},
  };

  // A link target that would be removed if the purge followed links.
  auto old_target = outside.path() / (prefix + hex32);
  fs::create_directory(old_target);
  { std::ofstream(old_target / "inside.txt") << "keep"; }
  // Dated after inside.txt is written, because adding an entry to a directory renews its
  // modification time.
  set_mtime(old_target, now - hours(48));

  for (const auto& c : cases) {
    auto path = temp.path() / c.name;
    switch (c.kind) {
      case Kind::folder:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << c.name;
        { std::ofstream(path / "attachment.pdf") << "data"; }
        // A link inside a purged folder is removed itself, never followed.
        fs::create_symlink(outside_file, path / "link");
        fs::create_directory(path / "nested");
        { std::ofstream(path / "nested" / "deeper.txt") << "data"; }
        break;
      case Kind::file:
        std::ofstream(path) << "data";
        break;
      case Kind::link:
        fs::create_directory_symlink(old_target, path);
        break;
    }
    // This has to come after the folder is filled, or the new entries would make it look fresh
    // again.
    set_mtime(path, now - c.age);
  }

  // The same now that dated the folders is passed in, which makes the 24-hour case exact and not a
  // few milliseconds over.
  purge_temp_files(temp.path(), now);

  for (const auto& c : cases) {
    // symlink_status looks at the entry itself, so a link counts as present whatever its target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(temp.path() / c.name)), c.removed) << c.name;
  }
  EXPECT_EQ(read_file(outside_file), "keep");
  EXPECT_EQ(read_file(old_target / "inside.txt"), "keep");
}

TEST(PurgeTempFiles, LeavesFoldersOfOtherUsers) {
  testing::ScratchDir temp;
  auto path = temp.path() / "tarnwick-mail-0123456789abcdef0123456789abcdef";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  const auto now = system_clock::now();
  set_mtime(path, now - hours(48));
  // The folder belongs to the effective user; the purge runs as somebody else.
  set_user_id_for_tests(::geteuid() + 1);
  purge_temp_files(temp.path(), now);
  // With the override cleared, the second purge removes the same folder, which shows that
  // ownership alone had kept it.
  set_user_id_for_tests(std::nullopt);
  EXPECT_TRUE(fs::exists(path));
  purge_temp_files(temp.path(), now);
  EXPECT_FALSE(fs::exists(path));
}

TEST(PurgeTempFiles, MissingTemporaryDirectoryIsIgnored) {
  testing::ScratchDir temp;
  // The call must neither fail nor create the directory.
  purge_temp_files(temp.path() / "missing", system_clock::now());
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

TEST(PurgeTempFiles, FreshlyWrittenAttachmentsSurvive) {
  testing::ScratchDir temp;
  auto written = write_temp_attachment(temp.path(), "a.txt", "x");
  ASSERT_TRUE(written.ok());
  purge_temp_files(temp.path(), system_clock::now());
  EXPECT_TRUE(fs::exists(*written));
  // Moving the clock 25 hours ahead passes the one-day cutoff, and the folder goes together with
  // its file.
  purge_temp_files(temp.path(), system_clock::now() + hours(25));
  EXPECT_FALSE(fs::exists(written->parent_path()));
}

}  // namespace
}  // namespace tw
