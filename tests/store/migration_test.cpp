/*
 * Runs migrate_legacy_data on a throwaway folder tree: a test plants legacy folders under a
 * scratch home, migrates, then inspects the data directory and what went to standard error. An
 * accounts.json already in the data directory ends the migration early. Otherwise the first legacy
 * folder with an accounts file supplies the accounts, and settings, contacts and drafts follow
 * once those are saved. Accounts pass through the word list parser and writer, while the other
 * files are copied unparsed.
 */
#include "store/migration.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store_fixture.hpp"

namespace tw {
namespace {

using namespace tw::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The members build on one another in declaration order: home needs scratch, data needs home and
// the override needs data, so they cannot be reordered freely.
class Migration : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path home = scratch / "share";
  fs::path data = home / "com.tarnwick.mail";
  DataDirOverride override{data};

  fs::path legacy(std::string_view name) const { return home / name; }

  // Runs the migration; gives what it wrote to standard error.
  std::string migrate() {
    CaptureStderr();
    migrate_legacy_data(home, parse_word_list, write_word_list);
    return GetCapturedStderr();
  }

  void write_legacy(std::string_view folder) {
    // The blanks inside the brackets vanish when the list is parsed and written again, and b
    // before a shows whether the order was kept.
    write_text(legacy(folder) / "accounts.json", "[ \"b@example.org\", \"a@example.org\" ]");
    write_text(legacy(folder) / "settings.json", "{\"theme\":\"dark\"}");
    write_text(legacy(folder) / "contacts.json", "not even json");
  }
};

TEST_F(Migration, TakesAccountsAsReadSettingsAndContactsByteForByte) {
  write_legacy("tarnwick-mail-desktop");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_text(data / "accounts.json"), R"(["b@example.org","a@example.org"])");
  EXPECT_EQ(read_text(data / "settings.json"), "{\"theme\":\"dark\"}");
  EXPECT_EQ(read_text(data / "contacts.json"), "not even json");
  EXPECT_EQ(mode_of(data), 0700u);
  for (const char* name : {"accounts.json", "settings.json", "contacts.json"}) EXPECT_EQ(mode_of(data / name), 0600u);
  // The legacy folder is only read.
  EXPECT_EQ(read_text(legacy("tarnwick-mail-desktop") / "accounts.json"), "[ \"b@example.org\", \"a@example.org\" ]");
}

TEST_F(Migration, AnythingNamedAccountsJsonInTheDataDirectoryStopsIt) {
  write_legacy("Tarnwick Mail");
  // The entries run in turn on the same path, so the loop clears the data directory after each.
  // The last two, a link to itself and a link to a missing target, count as present though
  // following them finds no file.
  const std::function<void()> present[] = {
      [&] { write_text(data / "accounts.json", "[]"); },
      [&] { write_text(data / "accounts.json", "garbage"); },
      [&] { fs::create_directories(data / "accounts.json"); },
      // Links that cannot be followed now are the user's all the same.
      [&] {
        fs::create_directories(data);
        fs::create_symlink(data / "accounts.json", data / "accounts.json");
      },
      [&] {
        fs::create_directories(data);
        fs::create_symlink(scratch / "unmounted" / "accounts.json", data / "accounts.json");
      },
  };
  for (const auto& make : present) {
    make();
    // symlink_status looks at the link itself; status would follow it and report a dangling link
    // as not found.
    const auto before = fs::symlink_status(data / "accounts.json").type();
    EXPECT_EQ(migrate(), "");
    EXPECT_EQ(names_in(data), std::vector<std::string>{"accounts.json"});
    EXPECT_EQ(fs::symlink_status(data / "accounts.json").type(), before);
    fs::remove_all(data);
  }
}

TEST_F(Migration, SettingsOrContactsThatAreLinksAreNotReplaced) {
  write_legacy("tarnwick-mail");
  fs::create_directories(data);
  fs::create_symlink(data / "settings.json", data / "settings.json");
  fs::create_symlink(scratch / "unmounted" / "contacts.json", data / "contacts.json");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_text(data / "accounts.json"), R"(["b@example.org","a@example.org"])");
  // read_symlink fails on a regular file, so a link overwritten by the copied settings could not
  // pass here.
  EXPECT_EQ(fs::read_symlink(data / "settings.json"), data / "settings.json");
  EXPECT_EQ(fs::read_symlink(data / "contacts.json"), scratch / "unmounted" / "contacts.json");
}

TEST_F(Migration, FirstCandidateWithAnAccountsFileIsTheOnlyOneConsidered) {
  struct Case {
    const char* what;
    std::function<void()> first;  // what "Tarnwick Mail" holds
    std::string expected_accounts;  // empty: nothing migrated
    bool logs;
  };
  const Case cases[] = {
      {"folder named accounts.json is skipped",
       [&] { fs::create_directories(legacy("Tarnwick Mail") / "accounts.json"); }, "[\"second@example.org\"]",
       false},
      {"empty list stops the search", [&] { write_text(legacy("Tarnwick Mail") / "accounts.json", " [ ] "); }, "",
       false},
      {"unparsable file stops the search",
       [&] { write_text(legacy("Tarnwick Mail") / "accounts.json", "[\"x@example.org\""); }, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.first();
    write_text(legacy("tarnwick-mail") / "accounts.json", "[\"second@example.org\"]");
    write_text(legacy("tarnwick-mail") / "settings.json", "{}");

    // The next start tries again, with the same outcome; the same file is
    // told once in a run.
    for (int start = 0; start < 2; ++start) {
      const std::string log = migrate();
      if (c.logs && start == 0) {
        // Column 16 is the last character of the file: bracket, opening quote, 13 characters of
        // address and closing quote make 1 + 1 + 13 + 1 = 16, with the list still open.
        EXPECT_EQ(log, "[store] " + (legacy("Tarnwick Mail") / "accounts.json").string() +
                           ": EOF while parsing a list at line 1 column 16\n");
      } else {
        EXPECT_EQ(log, "");
      }
    }
    if (c.expected_accounts.empty()) {
      EXPECT_FALSE(fs::exists(data));
    } else {
      EXPECT_EQ(read_text(data / "accounts.json"), c.expected_accounts);
    }
    // data lies below home, so this clears both the legacy folders and the migrated files before
    // the next case.
    fs::remove_all(home);
  }
}

TEST_F(Migration, SettingsAndContactsAlreadyPresentAreKept) {
  write_legacy("tarnwick-mail");
  // A data directory that holds settings but no accounts.json does not stop the migration; the
  // missing contacts are still filled in.
  write_text(data / "settings.json", "{\"theme\":\"light\"}");
  migrate();
  EXPECT_EQ(read_text(data / "settings.json"), "{\"theme\":\"light\"}");
  EXPECT_EQ(read_text(data / "contacts.json"), "not even json");
}

TEST_F(Migration, OnlyJsonDraftsAreCopiedAndReplaceTheirNamesakes) {
  write_legacy("tarnwick-mail");
  const fs::path drafts = legacy("tarnwick-mail") / "drafts";
  write_text(drafts / "a.json", "{\"id\":\"a\",\"legacy\":true}");
  write_text(drafts / "b.txt", "b");
  write_text(drafts / "c.JSON", "c");
  write_text(drafts / "broken.json", "{");
  fs::create_directories(drafts / "folder.json");
  write_text(data / "drafts" / "a.json", "{\"id\":\"a\",\"legacy\":false}");

  migrate();
  // The suffix match is case-sensitive and takes no folders, so c.JSON and folder.json stay
  // behind. broken.json passes because drafts are not parsed, and a.json is overwritten, unlike
  // settings already in place.
  EXPECT_EQ(names_in(data / "drafts"), (std::vector<std::string>{"a.json", "broken.json"}));
  EXPECT_EQ(read_text(data / "drafts" / "a.json"), "{\"id\":\"a\",\"legacy\":true}");
  EXPECT_EQ(read_text(data / "drafts" / "broken.json"), "{");
}

TEST_F(Migration, MissingLegacyFilesLeaveTheRestMigrated) {
  write_text(legacy("tarnwick-mail") / "accounts.json", "[\"a@example.org\"]");
  migrate();
  EXPECT_EQ(names_in(data), std::vector<std::string>{"accounts.json"});
}

TEST_F(Migration, FailedSaveCopiesNothingElse) {
  write_legacy("tarnwick-mail");
  write_text(legacy("tarnwick-mail") / "drafts" / "a.json", "{}");
  // A plain file where the data directory belongs: every save below it fails.
  write_text(data, "in the way");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_text(data), "in the way");
  // These two names alone show that the failed save left no extra file beside the data path.
  EXPECT_EQ(names_in(home), (std::vector<std::string>{"com.tarnwick.mail", "tarnwick-mail"}));
}

}  // namespace
}  // namespace tw
