/*
 * Covers reading JSON files and what a failed read means for the next save. Content is written to
 * a scratch folder, loaded through parse_word_list, and the result is compared together with the
 * captured stderr lines. Missing files are silent, while other failures are logged once for each
 * version of a file. A failed parse is also remembered: the next save over that same version first
 * keeps a copy of it, so the rescue tests load before they save and throw away the load's own
 * message.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <functional>

#include "store/json_file.hpp"
#include "store_fixture.hpp"

namespace tw {
namespace {

using namespace tw::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(LoadJsonOpt, MissingFilesGiveNoneSilently) {
  ScratchDir scratch;
  for (const fs::path& path : {scratch / "missing.json", scratch / "no" / "such.json"}) {
    CaptureStderr();
    EXPECT_FALSE(load_json_opt(path, WORD_LIST_LIMIT, parse_word_list)) << path;
    EXPECT_EQ(GetCapturedStderr(), "") << path;
  }
}

TEST(LoadJsonOpt, UnparsableFilesGiveNoneAndExactlyOneStoreLine) {
  ScratchDir scratch;
  const fs::path path = scratch / "accounts.json";
  struct Case {
    const char* what;
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"whitespace only", " \r\n\t", "EOF while parsing a value at line 2 column 1"},
      {"truncated", "[\"a\",\"b", "EOF while parsing a string at line 1 column 7"},
      {"byte-order mark", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"wrong shape", "{\"a\":1}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"second value", "[] []", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.content);
    CaptureStderr();
    EXPECT_FALSE(load_json_opt(path, WORD_LIST_LIMIT, parse_word_list));
    EXPECT_EQ(GetCapturedStderr(), "[store] " + path.string() + ": " + c.error + "\n");
  }
}

TEST(LoadJsonOpt, AnUnparsableFileIsToldOnceByEveryReaderUntilANewOneTakesItsPlace) {
  ScratchDir scratch;
  const fs::path path = scratch / "contacts.json";
  const std::string line = "[store] " + path.string() + ": EOF while parsing a string at line 1 column 7\n";
  CaptureStderr();
  for (int version = 0; version < 2; ++version) {
    // Written beside it and renamed over it, as every save does: a new version.
    write_text(scratch / "next", "[\"a\",\"b");
    // The second round has the same path and the same bytes, yet must be reported again. What
    // counts as told is therefore the file itself, not its name or content.
    fs::rename(scratch / "next", path);
    for (int listing = 0; listing < 3; ++listing) {
      EXPECT_FALSE(load_json_opt(path, WORD_LIST_LIMIT, parse_word_list));
      EXPECT_FALSE(load_cache_json(path, WORD_LIST_LIMIT, parse_word_list));
      EXPECT_FALSE(load_json_checked(path, WORD_LIST_LIMIT, parse_word_list));
      // This reader treats an unparsable file as a success without a record, where
      // load_json_checked() gives an error. All four readers share one memory of what was told: 24
      // loads give two lines.
      EXPECT_EQ(load_json_for_update(path, WORD_LIST_LIMIT, parse_word_list).value(), std::nullopt);
    }
  }
  EXPECT_EQ(GetCapturedStderr(), line + line);
}

TEST(LoadJsonOpt, ParsedFileGivesTheRecordSilently) {
  ScratchDir scratch;
  const fs::path path = scratch / "folders.json";
  write_text(path, " [\"INBOX\", \"Sent\"]\n");
  CaptureStderr();
  EXPECT_EQ(load_json_opt(path, WORD_LIST_LIMIT, parse_word_list), (WordList{"INBOX", "Sent"}));
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(LoadJsonOpt, PathThatIsNotUtf8IsShownWithReplacementCharacters) {
  ScratchDir scratch;
  const fs::path path = scratch / "bad\xFFname.json";
  write_text(path, "{}");
  CaptureStderr();
  EXPECT_FALSE(load_json_opt(path, WORD_LIST_LIMIT, parse_word_list));
  EXPECT_EQ(GetCapturedStderr(), "[store] " + scratch.path().string() +
                                     "/bad\xEF\xBF\xBDname.json: invalid type: map, expected a sequence at line 1 "
                                     "column 1\n");
}

TEST(LoadJsonChecked, OnlyAMissingFileIsNoneAndAnyOtherFailureIsStorage) {
  ScratchDir scratch;
  fs::create_directory(scratch / "folder.json");
  // A link to itself can never be resolved and fails with ELOOP, which is an error. The next one
  // points to a name that does not exist, so opening it fails like a missing file and gives none.
  fs::create_symlink("loop.json", scratch / "loop.json");
  fs::create_symlink("gone.json", scratch / "dangling.json");
  write_text(scratch / "truncated.json", "[\"a\",\"b");
  write_text(scratch / "good.json", "[\"a\"]");
  struct Case {
    const char* name;
    Result<std::optional<WordList>> expected;
    std::string logged;
  };
  const Case cases[] = {
      {"missing.json", std::optional<WordList>(), ""},
      {"no/such.json", std::optional<WordList>(), ""},
      {"dangling.json", std::optional<WordList>(), ""},
      {"folder.json", CommandError{ErrorCode::storage, "Is a directory (os error 21)", ErrorKind::notAFile},
       "[store] " + (scratch / "folder.json").string() + ": Is a directory (os error 21)\n"},
      {"loop.json",
       CommandError{ErrorCode::storage, "Too many levels of symbolic links (os error 40)", ErrorKind::notAFile},
       "[store] " + (scratch / "loop.json").string() + ": Too many levels of symbolic links (os error 40)\n"},
      {"truncated.json",
       CommandError{ErrorCode::storage, "EOF while parsing a string at line 1 column 7", ErrorKind::fileUnreadable},
       "[store] " + (scratch / "truncated.json").string() + ": EOF while parsing a string at line 1 column 7\n"},
      {"good.json", std::optional<WordList>(WordList{"a"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStderr();
    const auto loaded = load_json_checked(scratch / c.name, WORD_LIST_LIMIT, parse_word_list);
    EXPECT_EQ(GetCapturedStderr(), c.logged);
    // Compared first, so that the value or the error is then asked for only on a result that has
    // it.
    ASSERT_EQ(loaded.ok(), c.expected.ok());
    if (loaded.ok()) {
      EXPECT_EQ(loaded.value(), c.expected.value());
    } else {
      EXPECT_EQ(loaded.error(), c.expected.error());
    }
  }
}

class UnreadableFileRescue : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path accounts = scratch / "accounts.json";

  std::vector<std::string> rescued() const {
    std::vector<std::string> names;
    for (const auto& name : names_in(scratch.path())) {
      if (name.starts_with("accounts.json.unreadable-")) names.push_back(name);
    }
    return names;
  }
};

TEST_F(UnreadableFileRescue, FirstSaveOverAnUnparsableFileKeepsItAside) {
  const std::string broken = "[\"alice@example.org\",\"bob@exa";
  write_text(accounts, broken);
  CaptureStderr();
  // This failed load is what makes the save below keep a copy. Its message is dropped so that the
  // log checked later holds only what the save says.
  EXPECT_FALSE(load_json_opt(accounts, WORD_LIST_LIMIT, parse_word_list));
  GetCapturedStderr();

  CaptureStderr();
  ASSERT_FALSE(save_json_atomic(accounts, WordList{"carol@example.org"}, write_word_list));
  const std::string log = GetCapturedStderr();

  const auto copies = rescued();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(matches_shape(copies[0], "accounts.json.unreadable-", 13, "0123456789", "")) << copies[0];
  EXPECT_EQ(read_text(scratch / copies[0]), broken);
  EXPECT_EQ(mode_of(scratch / copies[0]), 0600u);
  EXPECT_EQ(log, "[store] " + accounts.string() + ": unreadable file kept as " + (scratch / copies[0]).string() + "\n");
  EXPECT_EQ(load_json_opt(accounts, WORD_LIST_LIMIT, parse_word_list), WordList{"carol@example.org"});
  // Not a data file: the rescued copy is never listed or loaded as one.
  EXPECT_EQ(list_json_files(fs::directory_iterator(scratch.path())).size(), 1u);

  CaptureStderr();
  ASSERT_FALSE(save_json_atomic(accounts, WordList{"dave@example.org"}, write_word_list));
  // The target is now a file that loads, so a further save keeps no second copy and says nothing.
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(rescued().size(), 1u);
}

TEST_F(UnreadableFileRescue, AFailedCopyFailsTheSaveAndLeavesTheBrokenFile) {
  // A file-size limit between the new content and the broken file: the new
  // file could be written, the copy of the old one cannot.
  const std::string broken = "[\"" + std::string(8192, 'x');
  write_text(accounts, broken);
  CaptureStderr();
  EXPECT_FALSE(load_json_opt(accounts, WORD_LIST_LIMIT, parse_word_list));
  GetCapturedStderr();

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG, so this must come before the limit is lowered.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // The broken file has 8194 bytes and the new content far fewer than 4096, so only the copy hits
  // the limit. The hard limit stays as it was, which allows the soft one to be raised again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto error = save_json_atomic(accounts, WordList{"carol@example.org"}, write_word_list);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler are back in place before the ASSERT below, since a failure there would leave
  // the test and pass both on to the rest of the process.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(error);
  EXPECT_EQ(error->os_code, EFBIG);
  EXPECT_EQ(read_text(accounts), broken);
  // Neither a temporary file nor a partial copy may remain beside the broken file.
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"accounts.json"});
}

TEST_F(UnreadableFileRescue, NothingIsKeptWhenTheBrokenVersionIsGone) {
  struct Case {
    const char* what;
    std::function<void()> after_failed_load;
  };
  const Case cases[] = {
      {"file repaired since", [&] {
         // Renaming a new file into place gives a different version from the one that failed to
         // load. The save must notice this by itself, as nothing reads the file in between.
         write_text(scratch / "fixed.json", "[\"x\"]");
         fs::rename(scratch / "fixed.json", accounts);
       }},
      {"file removed since", [&] { fs::remove(accounts); }},
      {"read again after a repair", [&] {
         write_text(scratch / "fixed.json", "[\"x\"]");
         fs::rename(scratch / "fixed.json", accounts);
         EXPECT_TRUE(load_json_opt(accounts, WORD_LIST_LIMIT, parse_word_list));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round needs its own failed load, because the save of the round before left a valid file
    // here.
    write_text(accounts, "not json");
    CaptureStderr();
    EXPECT_FALSE(load_json_opt(accounts, WORD_LIST_LIMIT, parse_word_list));
    GetCapturedStderr();
    c.after_failed_load();
    ASSERT_FALSE(save_json_atomic(accounts, "[]"));
    EXPECT_EQ(rescued(), std::vector<std::string>{});
  }
}

TEST_F(UnreadableFileRescue, AFileNeverReadIsReplacedWithoutACopy) {
  write_text(accounts, "not json");
  // The content is just as broken as in the tests above, but no load has failed on it. The copy
  // thus depends on an earlier failed read, not on the save inspecting the old file.
  ASSERT_FALSE(save_json_atomic(accounts, "[]"));
  EXPECT_EQ(rescued(), std::vector<std::string>{});
}

TEST(ListJsonFiles, KeepsExactlyTheJsonExtensionWithListingTimes) {
  ScratchDir scratch;
  // The match is on the exact extension, so "b.JSON" is left out. A name that is just ".json"
  // counts as having no extension, while "..json" has one after its first dot. The folder "d.json"
  // is listed too, since its type is not checked.
  for (const char* name : {"a.json", "b.JSON", "c.json.tmp", ".json", "e.json.unreadable-1700000000000", "..json"}) {
    write_text(scratch / name, "{}");
  }
  fs::create_directory(scratch / "d.json");

  auto listed = list_json_files(fs::directory_iterator(scratch.path()));
  // Directory iteration has no fixed order, so the entries are sorted before they are compared by
  // index.
  std::sort(listed.begin(), listed.end(), [](const auto& x, const auto& y) { return x.path < y.path; });
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].path, scratch / "..json");
  EXPECT_EQ(listed[1].path, scratch / "a.json");
  EXPECT_EQ(listed[2].path, scratch / "d.json");
  EXPECT_EQ(listed[1].last_write, fs::last_write_time(scratch / "a.json"));
}

}  // namespace
}  // namespace tw
