/*
 * Checks replacing a file on disk and, on top of that, installing an update into an AppImage.
 * Every test gets a scratch folder holding one old program, then looks at the content, the mode
 * and the number of entries left behind. The install tests sign their packages with a fresh key
 * whose public half goes into the config, so a package can be refused for its signature, for the
 * installation kind or for what its bytes are.
 */
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "updater/replace_file.hpp"
#include "updater/signing.hpp"
#include "updater/updater.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Owns a scratch folder per test, with app as its single file at the start. Tests that count
// entries rely on nothing else being put there.
class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-replace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    app = dir / "Tarnwick.AppImage";
    std::ofstream(app) << "old program";
    // Differs from the 0755 the tests ask for, so that mode can only come from the replacement.
    fs::permissions(app, fs::perms(0600));
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    return st.st_mode & 07777;
  }
  // Counts names directly in the folder, so a temporary file left over from a replacement would
  // show up.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

  fs::path dir;
  fs::path app;
};

TEST_F(ReplaceFile, ReplacesInOneStepWithTheMode) {
  struct stat before {};
  ASSERT_EQ(::stat(app.c_str(), &before), 0);
  ASSERT_TRUE(replace_file_atomically(app, "new program", 0755));
  EXPECT_EQ(read(app), "new program");
  EXPECT_EQ(mode_of(app), 0755u);
  struct stat after {};
  ASSERT_EQ(::stat(app.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the name; the old one stays whole for its readers
  EXPECT_EQ(entries(), 1u);
}

TEST_F(ReplaceFile, FollowsALinkAndLeavesNothingBehindOnFailure) {
  const fs::path link = dir / "link.AppImage";
  fs::create_symlink(app, link);
  ASSERT_TRUE(replace_file_atomically(link, "through the link", 0755));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(app), "through the link");

  // The parent folder does not exist, so there is nowhere to put a new file, and the error has to
  // say so by its kind.
  const auto missing = replace_file_atomically(dir / "missing" / "x.AppImage", "x", 0755);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::storage);
  EXPECT_EQ(missing.error().kind, ErrorKind::fileGone);

  // Root may write whatever the permission bits say, so this part would not fail as expected for
  // it.
  if (::geteuid() != 0) {
    // Without write permission on the folder no name can be added or renamed in it. The mode is
    // restored before the assertion, since a failed ASSERT returns at once and TearDown could then
    // not empty the folder.
    fs::permissions(dir, fs::perms(0500));
    const auto refused = replace_file_atomically(app, "x", 0755);
    fs::permissions(dir, fs::perms(0700));
    ASSERT_FALSE(refused);
    EXPECT_EQ(read(app), "through the link");
  }
  // The program and the link, with nothing left from either failed call.
  EXPECT_EQ(entries(), 2u);
}

// The ELF header of this test program, which runs on this computer: the
// start of a package built for it.
std::string own_elf_header() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  // 64 bytes is the size of a 64-bit ELF header; a shorter read sets the stream's fail state,
  // which is checked below.
  std::string header(64, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  EXPECT_TRUE(in) << "cannot read this program's header";
  return header;
}

// What an AppImage built for this computer starts with, then `rest`.
std::string appimage_for_this_computer(const std::string& rest) {
  std::string bytes = own_elf_header();
  // The AppImage mark and its type, 2, sit at bytes 8 to 10 of the header. Three bytes replace
  // three, so the later fields keep their offsets.
  bytes.replace(8, 3, std::string("AI\x02", 3));
  return bytes + rest;
}

TEST_F(ReplaceFile, InstallsOnlyASignedPackageIntoAnAppImage) {
  test::Signer signer;
  UpdaterConfig config{.pubkey = signer.public_key_base64(), .installation_kind = "appimage", .appimage = app};
  UpdateOffer offer{.version = "1.0.0"};
  const std::string package = appimage_for_this_computer("new program");
  offer.signature = test::base64(signer.sign(package, "version:1.0.0"));

  // The signature was made for "new program", so it does not match these bytes.
  EXPECT_FALSE(install_update(config, offer, UpdatePackage{appimage_for_this_computer("tampered program")}));
  EXPECT_EQ(read(app), "old program");

  // Package and signature are the valid ones here; only the installation kind differs, and that
  // alone must refuse the install.
  UpdaterConfig deb = config;
  deb.installation_kind = "deb";
  EXPECT_FALSE(install_update(deb, offer, UpdatePackage{package}));
  EXPECT_EQ(read(app), "old program");

  ASSERT_TRUE(install_update(config, offer, UpdatePackage{package}));
  EXPECT_EQ(read(app), package);
  EXPECT_EQ(mode_of(app), 0755u);
}

// The feed is not signed and picks the package for each platform, so a
// package signed with the release key can still be one that would not start
// here: it is refused and the AppImage stays as it was.
TEST_F(ReplaceFile, InstallsOnlyAnAppImageThatRunsOnThisComputer) {
  test::Signer signer;
  const UpdaterConfig config{
      .pubkey = signer.public_key_base64(), .installation_kind = "appimage", .appimage = app};
  const std::string header = appimage_for_this_computer("");
  // Changes one byte of a header that is otherwise accepted: 4 is the word size, 5 the byte order
  // and 10 the AppImage type.
  const auto with_byte = [&](std::size_t at, char value) {
    std::string bytes = header;
    bytes[at] = value;
    return bytes + "payload";
  };
  // The same header naming another processor (e_machine, little-endian).
  const auto other_machine = [&] {
    std::string bytes = header;
    // The casts to unsigned char matter where char is signed: AArch64 is 183, or 0xb7, which would
    // otherwise turn negative. On x86-64 the bytes 3e 00 give 62, so the other machine is written
    // as b7 00.
    const int here = static_cast<unsigned char>(bytes[18]) | static_cast<unsigned char>(bytes[19]) << 8;
    const int other = here == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    bytes[18] = static_cast<char>(other & 0xff);
    bytes[19] = static_cast<char>(other >> 8);
    return bytes + "payload";
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* detail;  // empty when installed
  };
  // Every one of these is signed with the right key, so a refusal can only come from the bytes.
  // The Windows program is 128 bytes, longer than an ELF header, so it is not refused for its
  // length; the last two do start like ELF but are too short.
  const std::vector<Case> cases = {
      {"an AppImage of this computer", header + "payload", ""},
      {"a Windows program", std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(120, '\0'),
       "the update is not a program for Linux"},
      {"a Debian package", "!<arch>\ndebian-binary   1765000000  0     0     100644  4         `\n2.0\n",
       "the update is not a program for Linux"},
      {"a Linux program that is no AppImage", own_elf_header() + "payload", "the update is not an AppImage"},
      {"an AppImage of another processor", other_machine(), "the update is a program for another kind of processor"},
      {"a 32-bit AppImage", with_byte(4, '\x01'), "the update is a program for another kind of processor"},
      {"a big-endian AppImage", with_byte(5, '\x02'), "the update is a program for another kind of processor"},
      {"a type-1 AppImage", with_byte(10, '\x01'), "the update is not an AppImage"},
      {"an empty file", "", "the update is not a program for Linux"},
      {"the magic alone", "\x7f" "ELF", "the update is not a program for Linux"},
      {"a header cut short", header.substr(0, 40), "the update is not a program for Linux"},
  };
  for (const Case& c : cases) {
    // An installed case leaves its package in place, so each round puts the old program back
    // first.
    std::ofstream(app, std::ios::binary | std::ios::trunc) << "old program";
    const UpdateOffer offer{.version = "1.0.1", .signature = test::base64(signer.sign(c.bytes, "version:1.0.1"))};
    const auto installed = install_update(config, offer, UpdatePackage{c.bytes});
    if (*c.detail == '\0') {
      ASSERT_TRUE(installed) << c.name << ": " << format_command_error(installed.error());
      EXPECT_EQ(read(app), c.bytes) << c.name;
      continue;
    }
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().code, ErrorCode::unknown) << c.name;
    EXPECT_EQ(installed.error().detail, c.detail) << c.name;
    EXPECT_EQ(read(app), "old program") << c.name;
    // A refused package must not leave a temporary file beside the program.
    EXPECT_EQ(entries(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace tw
