#include "store/data_dir.hpp"
#include "store/user_id.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "store/json_file.hpp"
#include "store_fixture.hpp"

namespace tw {
namespace {

using namespace tw::testing;

TEST(DataDir, FirstSetWins) {
  DataDir dir;
  EXPECT_FALSE(dir.get());
  dir.set("/first");
  dir.set("/second");
  EXPECT_EQ(dir.get(), fs::path("/first"));
}

// The only test that sets the process-wide DATA_DIR; all others use an override.
TEST(DataDir, PathsFollowTheFallbackUntilSetThenTheFirstValue) {
  ScratchDir scratch;
  EnvGuard tmp("TMPDIR", scratch.path().c_str());
  ASSERT_FALSE(DATA_DIR.get()) << "DATA_DIR must be unset when this test starts";

  const fs::path fallback = scratch / ("tarnwick-mail-data-" + std::to_string(::geteuid()));
  EXPECT_EQ(fallback_data_dir(), fallback);
  EXPECT_EQ(data_dir_join("settings.json"), fallback / "settings.json");

  DATA_DIR.set(scratch / "data");
  DATA_DIR.set(scratch / "other");
  EXPECT_EQ(data_dir_join("settings.json"), scratch / "data" / "settings.json");
  EXPECT_EQ(data_dir_join2("cache", "acc"), scratch / "data" / "cache" / "acc");
  EXPECT_FALSE(fs::exists(scratch / "data")) << "setting the directory creates nothing";

  {
    DataDirOverride override(scratch / "override");
    EXPECT_EQ(data_dir_join("accounts.json"), scratch / "override" / "accounts.json");
  }
  EXPECT_EQ(data_dir_join("accounts.json"), scratch / "data" / "accounts.json");
}

TEST(UserDataHome, XdgDataHomeWhenAbsoluteElseHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", fs::path("/x/data")},
      {"relative/data", "/home/u", fs::path("/home/u/.local/share")},
      {nullptr, "/home/u", fs::path("/home/u/.local/share")},
      {"", "/home/u", fs::path("/home/u/.local/share")},
  };
  for (const auto& c : cases) {
    EnvGuard xdg("XDG_DATA_HOME", c.xdg);
    EnvGuard home("HOME", c.home);
    EXPECT_EQ(user_data_home(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

class FallbackDir : public ::testing::Test {
 protected:
  ScratchDir scratch;
  EnvGuard tmp{"TMPDIR", scratch.path().c_str()};
  fs::path fallback = fallback_data_dir();
  fs::path settings = fallback / "settings.json";
};

TEST_F(FallbackDir, IsCreatedPrivate) {
  ASSERT_EQ(fallback.parent_path(), scratch.path());
  ASSERT_FALSE(save_json_atomic(settings, R"({"theme":"dark"})"));
  EXPECT_EQ(mode_of(fallback), 0700u);
  EXPECT_EQ(mode_of(settings), 0600u);
}

TEST_F(FallbackDir, OwnFolderOpenToReadersIsClosed) {
  fs::create_directory(fallback);
  fs::permissions(fallback, fs::perms(0755));
  ASSERT_FALSE(save_json_atomic(settings, "{}"));
  EXPECT_EQ(mode_of(fallback), 0700u);
}

TEST_F(FallbackDir, PlantedFolderIsRefusedForSavingAndLoading) {
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directory(elsewhere);
  write_text(elsewhere / "settings.json", "[\"planted\"]");

  struct Plant {
    const char* what;
    std::function<bool()> make;
  };
  const Plant plants[] = {
      {"link to another folder", [&] { fs::create_directory_symlink(elsewhere, fallback); return true; }},
      {"folder others can write", [&] {
         fs::create_directory(fallback);
         fs::permissions(fallback, fs::perms(0777));
         write_text(settings, "[\"planted\"]");
         return true;
       }},
      {"folder of another user", [&] {
         fs::create_directory(fallback);
         write_text(settings, "[\"planted\"]");
         // Made by the effective user; the save runs as somebody else.
         set_user_id_for_tests(::geteuid() + 1);
         return true;
       }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.what);
    ASSERT_TRUE(plant.make());
    const auto error = save_json_atomic(settings, "[\"mine\"]");
    ASSERT_TRUE(error);
    EXPECT_EQ(format_io_error(*error), "Permission denied (os error 13)");
    EXPECT_EQ(read_text(elsewhere / "settings.json"), "[\"planted\"]");
    EXPECT_FALSE(load_json_opt(settings, parse_word_list));
    set_user_id_for_tests(std::nullopt);
    fs::remove_all(fallback);
  }
}

}  // namespace
}  // namespace tw
