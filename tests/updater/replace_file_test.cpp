#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "updater/replace_file.hpp"
#include "updater/signing.hpp"
#include "updater/updater.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-replace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    app = dir / "Tarnwick.AppImage";
    std::ofstream(app) << "old program";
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
    return st.st_mode & 07777;
  }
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

  const auto missing = replace_file_atomically(dir / "missing" / "x.AppImage", "x", 0755);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::storage);

  if (::geteuid() != 0) {
    fs::permissions(dir, fs::perms(0500));
    const auto refused = replace_file_atomically(app, "x", 0755);
    fs::permissions(dir, fs::perms(0700));
    ASSERT_FALSE(refused);
    EXPECT_EQ(read(app), "through the link");
  }
  EXPECT_EQ(entries(), 2u);
}

TEST_F(ReplaceFile, InstallsOnlyASignedPackageIntoAnAppImage) {
  test::Signer signer;
  UpdaterConfig config{.pubkey = signer.public_key_base64(), .installation_kind = "appimage", .appimage = app};
  UpdateOffer offer{.version = "1.0.0"};
  offer.signature = test::base64(signer.sign("new program", "version:1.0.0"));

  EXPECT_FALSE(install_update(config, offer, UpdatePackage{"tampered program"}));
  EXPECT_EQ(read(app), "old program");

  UpdaterConfig deb = config;
  deb.installation_kind = "deb";
  EXPECT_FALSE(install_update(deb, offer, UpdatePackage{"new program"}));
  EXPECT_EQ(read(app), "old program");

  ASSERT_TRUE(install_update(config, offer, UpdatePackage{"new program"}));
  EXPECT_EQ(read(app), "new program");
  EXPECT_EQ(mode_of(app), 0755u);
}

}  // namespace
}  // namespace tw
