/*
 * Checks where data is kept and who may get at it. The path tests cover a directory that can be
 * set once, the fallback below TMPDIR used until then, and the override that applies for a scope.
 * The folder tests create or plant folders with given modes and owners, then see whether they are
 * narrowed to 0700 or refused. Environment, umask, user id and DATA_DIR belong to the whole
 * process, so guards or explicit resets put back those that can be changed back.
 */
#include "store/data_dir.hpp"
#include "store/user_id.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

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
  // A value once set cannot be replaced, so this test can pass only once per process. A repeated
  // run in the same process stops here.
  ASSERT_FALSE(DATA_DIR.get()) << "DATA_DIR must be unset when this test starts";

  // The effective user id is part of the name, so users who share one temporary folder get
  // different fallbacks.
  const fs::path fallback = scratch / ("tarnwick-mail-data-" + std::to_string(::geteuid()));
  EXPECT_EQ(fallback_data_dir(), fallback);
  EXPECT_EQ(data_dir_join("settings.json"), fallback / "settings.json");

  DATA_DIR.set(scratch / "data");
  DATA_DIR.set(scratch / "other");
  EXPECT_EQ(data_dir_join("settings.json"), scratch / "data" / "settings.json");
  EXPECT_EQ(data_dir_join2("cache", "acc"), scratch / "data" / "cache" / "acc");
  EXPECT_FALSE(fs::exists(scratch / "data")) << "setting the directory creates nothing";

  {
    // The override wins over the value already set, and ends with this block.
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

// What the process creates while the usual umask 022 is in force.
class Umask022 {
 public:
  // umask() returns the mask it replaces, which is kept for the destructor. The mask is
  // process-wide, so leaving it changed would alter the modes of files made by later tests.
  Umask022() : old_(::umask(022)) {}
  ~Umask022() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(PrivateRoot, IsCreatedOrNarrowedTo0700UnderUmask022) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> before;
  };
  std::vector<Case> cases = {
      {"fresh, with its parent missing too", [](const fs::path&) {}},
      {"existing 0755 with a web view folder and a 0644 file below", [](const fs::path& root) {
         fs::create_directories(root / "webview" / "localstorage");
         write_text(root / "webview" / "localstorage" / "page.sqlite3", "x");
         fs::permissions(root, fs::perms(0755));
       }},
  };
  // Any bit for the group or for others is taken away, the search bit for
  // others alone as well: it lets them reach what lies below by name.
  const std::pair<unsigned, const char*> modes[] = {
      {0700, "existing 0700"}, {0701, "existing 0701"}, {0711, "existing 0711"},
      {0705, "existing 0705"}, {0750, "existing 0750"}, {0710, "existing 0710"},
      {0707, "existing 0707"}, {0770, "existing 0770"}, {0777, "existing 0777"},
  };
  for (const auto& entry : modes) {
    // The mode is copied into the lambda because it runs in the loop below, when entry no longer
    // exists.
    cases.push_back({entry.second, [mode = entry.first](const fs::path& root) {
                       fs::create_directories(root);
                       fs::permissions(root, fs::perms(mode));
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    // Set before the folder is prepared, so a folder made with default permissions would come out
    // as 0755. Modes given through fs::permissions are not masked and arrive as written.
    const Umask022 umask;
    const fs::path root = scratch / "share" / "com.tarnwick.mail";
    c.before(root);
    ASSERT_FALSE(make_private_root(root));
    EXPECT_EQ(mode_of(root), 0700u);
    // A second start finds it as it was left.
    ASSERT_FALSE(make_private_root(root));
    EXPECT_EQ(mode_of(root), 0700u);
  }
}

TEST(PrivateRoot, LeavesWhatIsNotOurFolderAlone) {
  ScratchDir scratch;
  const fs::path file = scratch / "a-file";
  write_text(file, "x");
  fs::permissions(file, fs::perms(0644));
  const auto not_folder = make_private_root(file);
  ASSERT_TRUE(not_folder);
  EXPECT_EQ(format_io_error(*not_folder), "Not a directory (os error 20)");
  EXPECT_EQ(mode_of(file), 0644u);

  const fs::path theirs = scratch / "theirs";
  fs::create_directory(theirs);
  fs::permissions(theirs, fs::perms(0755));
  // Pretends to be another user, so the folder just made looks foreign without needing a second
  // account.
  set_user_id_for_tests(::geteuid() + 1);
  const auto foreign = make_private_root(theirs);
  // Reset before the first ASSERT. A failed one leaves the test at once, and the false id would
  // then reach later tests.
  set_user_id_for_tests(std::nullopt);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(format_io_error(*foreign), "Permission denied (os error 13)");
  EXPECT_EQ(mode_of(theirs), 0755u);
}

class FallbackDir : public ::testing::Test {
 protected:
  // The order of these members matters, as they are initialised from top to bottom: TMPDIR must
  // point to the scratch folder before fallback_data_dir() reads it.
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
  // None of these modes lets the group or others write, so the folder is narrowed and used. With
  // write access for them, as 0777 in the next test, the fallback is refused, unlike the private
  // root above.
  for (const unsigned mode : {0755u, 0701u, 0711u, 0705u, 0750u, 0710u}) {
    SCOPED_TRACE(std::to_string(mode >> 6) + std::to_string((mode >> 3) & 7) + std::to_string(mode & 7));
    fs::create_directories(fallback);
    fs::permissions(fallback, fs::perms(mode));
    ASSERT_FALSE(save_json_atomic(settings, "{}"));
    EXPECT_EQ(mode_of(fallback), 0700u);
  }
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
    // The planted text is a valid word list, so getting none shows that the folder was refused and
    // not that parsing failed.
    EXPECT_FALSE(load_json_opt(settings, WORD_LIST_LIMIT, parse_word_list));
    set_user_id_for_tests(std::nullopt);
    // Frees the name for the next plant. For the link this removes the link alone, so the folder
    // it points to stays for later rounds.
    fs::remove_all(fallback);
  }
}

}  // namespace
}  // namespace tw
