/*
 * Exercises saving by way of a temporary file that is renamed over the target, using real files in
 * scratch folders. The tests check the temporary name, the modes of what is created, and that a
 * failed, interrupted or concurrent save leaves a whole target behind. The later ones cover
 * clearing leftovers: a save clears those of its own target, while remove_stale_temp_files_below()
 * walks a whole tree and spares what was written after a given start time. Save functions return
 * an error or nothing, so ASSERT_FALSE on a save means that it succeeded.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "store/atomic_file.hpp"
#include "store/json_file.hpp"
#include "store/random_id.hpp"
#include "store_fixture.hpp"

namespace tw {
namespace {

using namespace tw::testing;

TEST(TempPath, ExtensionReplacedByFreshUuidAndTmp) {
  struct Case {
    fs::path target;
    std::string prefix;
  };
  const Case cases[] = {
      {"/d/accounts.json", "/d/accounts."},
      {"/d/drafts/abc.json", "/d/drafts/abc."},
      {"/d/a.b.json", "/d/a.b."},
      {"/d/noext", "/d/noext."},
  };
  for (const auto& c : cases) {
    const std::string temp = temp_path_for(c.target).string();
    // The shape is prefix, 32 lower-case hex digits and ".tmp". Those last two parts make 36
    // characters, which is why the digits can be cut out from the end whatever the prefix is.
    EXPECT_TRUE(matches_shape(temp, c.prefix, 32, "0123456789abcdef", ".tmp")) << temp;
    // Version 4 UUID: the 13th hex digit is 4, the 17th one of 8, 9, a, b.
    const std::string uuid = temp.substr(temp.size() - 36, 32);
    EXPECT_EQ(uuid[12], '4');
    EXPECT_NE(std::string("89ab").find(uuid[16]), std::string::npos);
  }
  // Two calls for one target must differ, or two saves at the same time would fight over one
  // temporary file.
  EXPECT_NE(temp_path_for("/d/a.json"), temp_path_for("/d/a.json"));
}

TEST(SaveJsonAtomic, CreatesPrivateFoldersAndLeavesOnlyTheTarget) {
  ScratchDir scratch;
  const fs::path target = scratch / "data" / "cache" / "acc" / "folders.json";
  ASSERT_FALSE(save_json_atomic(target, WordList{"INBOX", "Sent"}, write_word_list));
  EXPECT_EQ(read_text(target), R"(["INBOX","Sent"])");
  EXPECT_EQ(mode_of(target), 0600u);
  for (const fs::path& dir : {scratch / "data", scratch / "data" / "cache", target.parent_path()}) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"folders.json"});
}

TEST(SaveJsonAtomic, ReplacesAnExistingFileWhole) {
  ScratchDir scratch;
  const fs::path target = scratch / "settings.json";
  write_text(target, R"({"theme":"light","conversations":false,"autostart":false,"closeToTray":true})");
  // Starts wider than 0600 to show that the replaced file's mode is not carried over to the new
  // one.
  fs::permissions(target, fs::perms(0644));
  ASSERT_FALSE(save_json_atomic(target, R"({"theme":"dark"})"));
  EXPECT_EQ(read_text(target), R"({"theme":"dark"})");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"settings.json"});
}

TEST(SaveJsonAtomic, FailuresLeaveTheTargetAndNoTemporaryFile) {
  ScratchDir scratch;
  // A folder in the target's place makes the rename fail.
  const fs::path occupied = scratch / "a" / "accounts.json";
  // The inner folder lets the test see afterwards that the occupied target kept its content. A
  // file cannot be renamed over a folder, which gives EISDIR below.
  fs::create_directories(occupied / "keep");
  // A file in a parent's place makes the folder creation fail.
  write_text(scratch / "b", "plain file");

  struct Case {
    fs::path target;
    int os_code;
  };
  const Case cases[] = {
      {occupied, EISDIR},
      {scratch / "b" / "settings.json", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto error = save_json_atomic(c.target, "[]");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->os_code, c.os_code);
  }
  EXPECT_TRUE(fs::is_directory(occupied / "keep"));
  // The rename fails after the temporary file was written beside the target, so a missing clean-up
  // would show here as a second name.
  EXPECT_EQ(names_in(scratch / "a"), std::vector<std::string>{"accounts.json"});
  EXPECT_EQ(read_text(scratch / "b"), "plain file");
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(SaveJsonAtomic, CrashBetweenWriteAndRenameLeavesTheOldContentReadable) {
  ScratchDir scratch;
  const fs::path target = scratch / "accounts.json";
  ASSERT_FALSE(save_json_atomic(target, R"(["old"])"));

  // The process dies after the temporary file is complete, before the rename.
  const fs::path temp = temp_path_for(target);
  ASSERT_FALSE(write_new_file(temp, R"(["new"])"));

  EXPECT_EQ(load_json_opt(target, WORD_LIST_LIMIT, parse_word_list), WordList{"old"});
  // The stray file ends in ".tmp", so the listing of data files passes over it.
  const auto listed = list_json_files(fs::directory_iterator(scratch.path()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, target);

  // The next start saves as usual; the stray temporary file does not get in the way.
  ASSERT_FALSE(save_json_atomic(target, R"(["newer"])"));
  EXPECT_EQ(load_json_opt(target, WORD_LIST_LIMIT, parse_word_list), WordList{"newer"});
}

TEST(WriteNewFile, RefusesAnExistingNameInsteadOfFollowingIt) {
  ScratchDir scratch;
  write_text(scratch / "victim", "untouched");
  // The temporary name is already taken by a link. Opening it for plain writing would follow the
  // link and overwrite the victim, so the name must be refused with EEXIST even though it is no
  // regular file.
  fs::create_symlink(scratch / "victim", scratch / "a.tmp");
  const auto error = write_new_file(scratch / "a.tmp", "[]");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->os_code, EEXIST);
  EXPECT_EQ(read_text(scratch / "victim"), "untouched");
}

TEST(SaveJsonAtomic, ConcurrentSavesOfOneTargetEachReplaceItWhole) {
  ScratchDir scratch;
  const fs::path target = scratch / "contacts.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. The target is
    // captured by reference, which holds because the threads are joined before it goes out of
    // scope.
    threads.emplace_back([&, t] {
      const WordList words(50, "writer" + std::to_string(t));
      for (int round = 0; round < 20; ++round) EXPECT_FALSE(save_json_atomic(target, words, write_word_list));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto words = load_json_opt(target, WORD_LIST_LIMIT, parse_word_list);
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 50u);
  // Each writer saves 50 copies of its own word. A file mixed from two writers would hold fewer
  // than 50 of the first word.
  EXPECT_EQ(std::count(words->begin(), words->end(), words->front()), 50);
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"contacts.json"});
}

TEST(SaveJsonAtomic, RemovesOnlyItsOwnStaleTemporaryFiles) {
  ScratchDir scratch;
  const std::string hex(32, 'a');
  write_text(scratch / "victim", "untouched");
  const std::vector<std::string> planted = {
      "contacts." + hex + ".tmp",                 // ours, left by a killed save: removed
      "contacts." + std::string(32, 'b') + ".tmp",  // ours: removed
      "contacts." + hex.substr(1) + ".tmp",         // 31 digits: not our shape
      "contacts." + std::string(32, 'A') + ".tmp",  // upper case: not our shape
      "settings." + hex + ".tmp",                   // another target's
      "contacts." + hex + ".tmp.keep",
  };
  for (const auto& name : planted) write_text(scratch / name, "old");
  // The names of this link and the folder below match the shape exactly, yet both must stay: only
  // regular files are cleared, and the link's target is not touched either.
  fs::create_symlink(scratch / "victim", scratch / ("contacts." + std::string(32, 'c') + ".tmp"));
  fs::create_directory(scratch / ("contacts." + std::string(32, 'd') + ".tmp"));

  ASSERT_FALSE(save_json_atomic(scratch / "contacts.json", WordList{"x"}, write_word_list));

  std::vector<std::string> expected = {"contacts.json", "victim", "contacts." + std::string(32, 'c') + ".tmp",
                                       "contacts." + std::string(32, 'd') + ".tmp"};
  // The first two planted names are the ones the save removes, so the survivors start at index 2.
  for (std::size_t i = 2; i < planted.size(); ++i) expected.push_back(planted[i]);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(scratch.path()), expected);
  EXPECT_EQ(read_text(scratch / "victim"), "untouched");
}

TEST(SaveJsonAtomic, FailsInsteadOfWaitingWhenTheSystemGivesNoRandomBytes) {
  ScratchDir scratch;
  struct Restore {
    // Runs even when an ASSERT leaves the test early. Otherwise the failing random source would
    // stay in force for the tests that follow.
    ~Restore() { set_random_source_for_tests(nullptr); }
  } restore;
  // Fails the way a system call does, with -1 and errno. The save must hand on that same EPERM and
  // create no file, so the name is needed before anything is written.
  set_random_source_for_tests([](void*, unsigned long) -> long {
    errno = EPERM;
    return -1;
  });
  const auto error = save_json_atomic(scratch / "a.json", WordList{"x"}, write_word_list);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->os_code, EPERM);
  EXPECT_TRUE(names_in(scratch.path()).empty());
  EXPECT_THROW(uuid_simple(), std::system_error);

  // Zero bytes without an error is the case in which a loop that waits for a full buffer would
  // never end. The save has to report an error here as well.
  set_random_source_for_tests([](void*, unsigned long) -> long { return 0; });
  EXPECT_TRUE(save_json_atomic(scratch / "a.json", WordList{"x"}, write_word_list));
}

// Sets a file's (or a link's own) last-write time.
void set_written(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  // Splits the time into whole seconds and the rest in nanoseconds, as timespec needs: 1.25 s
  // becomes 1 and 250000000. The cast rounds towards zero, so the rest is not negative for times
  // after the epoch.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const timespec times[2] = {
      {seconds.count(), static_cast<long>(std::chrono::nanoseconds(since_epoch - seconds).count())},
      {seconds.count(), static_cast<long>(std::chrono::nanoseconds(since_epoch - seconds).count())}};
  // Without AT_SYMLINK_NOFOLLOW the time would be set on the file or folder a link points to, and
  // the link itself would keep its fresh time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StaleTempFiles, AStartRemovesWhatKilledSavesLeftEverywhereAndNothingElse) {
  ScratchDir scratch;
  ScratchDir outside;
  const auto started = std::chrono::system_clock::now();
  const auto before = started - std::chrono::hours(1);
  const std::string hex = "0123456789abcdef0123456789abcdef";

  const std::vector<std::string> stale = {
      "accounts." + hex + ".tmp",
      "settings." + hex + ".tmp",
      "contacts." + hex + ".tmp",
      ".window-state." + hex + ".tmp",
      "drafts/d1." + hex + ".tmp",
      "drafts/sent-long-ago." + hex + ".tmp",
      "cache/acc/folders." + hex + ".tmp",
      "cache/acc/folders/%49%4E%42%4F%58." + hex + ".tmp",
      "cache/acc/bodies/%49%4E%42%4F%58/12." + hex + ".tmp",
  };
  const std::vector<std::string> kept = {
      "accounts.json",
      "drafts/d1.json",
      "notes.tmp",
      "accounts." + hex.substr(1) + ".tmp",                     // 31 digits
      "accounts." + std::string(32, 'A') + ".tmp",              // upper case
      "accounts" + hex + ".tmp",                                // no full stop before the digits
      "drafts/d2." + std::string(32, 'e') + ".tmp.keep",
  };
  for (const auto& name : stale) write_text(scratch / name, "old");
  for (const auto& name : kept) write_text(scratch / name, "old");
  // A save begun after this start: it may be renamed any moment.
  const std::string in_progress = "drafts/d3." + std::string(32, 'f') + ".tmp";
  write_text(scratch / in_progress, "new");
  // Links are neither removed nor followed, into files or folders.
  write_text(outside / ("victim." + hex + ".tmp"), "untouched");
  fs::create_symlink(outside / ("victim." + hex + ".tmp"), scratch / ("linked." + hex + ".tmp"));
  fs::create_directory_symlink(outside.path(), scratch / "cache" / "elsewhere");
  fs::create_directory(scratch / ("folder." + hex + ".tmp"));

  // Makes the kept files, the links and the folder as old as the stale ones. Their age then cannot
  // be what saves them, only their name or type.
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) set_written(entry.path(), before);
  // The walk above does not enter linked folders, so the file outside is aged separately.
  set_written(outside / ("victim." + hex + ".tmp"), before);
  // Must come after the walk, which has just aged this file too. Its name has the full temporary
  // shape, so the later time is the one thing that spares it.
  set_written(scratch / in_progress, started + std::chrono::seconds(1));

  remove_stale_temp_files_below(scratch.path(), started);

  for (const auto& name : stale) EXPECT_FALSE(fs::exists(scratch / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(read_text(scratch / name), "old") << name;
  EXPECT_EQ(read_text(scratch / in_progress), "new");
  EXPECT_TRUE(fs::is_symlink(scratch / ("linked." + hex + ".tmp")));
  EXPECT_EQ(read_text(outside / ("victim." + hex + ".tmp")), "untouched");
  EXPECT_TRUE(fs::is_directory(scratch / ("folder." + hex + ".tmp")));
}

}  // namespace
}  // namespace tw
