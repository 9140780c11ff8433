/*
 * Runs the data migration on a scratch tree and compares the exact bytes it leaves behind. Tests
 * put old files into candidate folders under one share directory, call the migration with stderr
 * captured, and then look at the data directory, which an override points into the same tree. The
 * captured text matters as much as the files, since a quiet run must print nothing.
 */
#include "accounts/legacy_migration.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "accounts/account_store.hpp"
#include "store/data_dir.hpp"
#include "store/store_fixture.hpp"

namespace tw {
namespace {

using namespace tw::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Written by hand, as an older version left it: spaced out, keys missing,
// a key this version does not know.
constexpr std::string_view LEGACY_ACCOUNTS = R"([
  {"id": "b-id", "name": "B", "email": "b@example.org", "color": "",
   "server": {"imapHost": "imap.example.org", "imapPort": 993, "imapSecurity": "tls",
              "smtpHost": "smtp.example.org", "smtpPort": 587, "smtpSecurity": "starttls"}},
  {"id": "a-id", "name": "A", "email": "a@example.org", "color": "#000000", "notify": false, "legacy": 1,
   "server": ["imap.example.org", 143, "starttls", "smtp.example.org", 465, "tls"]}
])";

// The same two accounts as the store writes them: compact, with signature, aliases and notify
// filled in and the unknown key dropped. The array form of the server is read by position, so 143
// becomes imapPort and 465 smtpPort.
constexpr std::string_view MIGRATED_ACCOUNTS =
    R"([{"id":"b-id","name":"B","email":"b@example.org","server":{"imapHost":"imap.example.org","imapPort":993,)"
    R"("imapSecurity":"tls","smtpHost":"smtp.example.org","smtpPort":587,"smtpSecurity":"starttls"},"color":"",)"
    R"("signature":"","aliases":[],"notify":true},)"
    R"({"id":"a-id","name":"A","email":"a@example.org","server":{"imapHost":"imap.example.org","imapPort":143,)"
    R"("imapSecurity":"starttls","smtpHost":"smtp.example.org","smtpPort":465,"smtpSecurity":"tls"},)"
    R"("color":"#000000","signature":"","aliases":[],"notify":false}])";

class LegacyMigration : public ::testing::Test {
 protected:
  // Declaration order matters: home is built from scratch, data from home, and the override from
  // data. Destruction runs backwards, so the override ends before the directory it points into.
  ScratchDir scratch;
  fs::path home = scratch / "share";
  fs::path data = home / "com.tarnwick.mail";
  DataDirOverride override{data};

  std::string migrate() {
    CaptureStderr();
    migrate_legacy_data(home);
    return GetCapturedStderr();
  }
};

TEST_F(LegacyMigration, AccountsAreWrittenAnewInOrderWithEmptyColoursLeftEmpty) {
  write_text(home / "tarnwick-mail-desktop" / "accounts.json", LEGACY_ACCOUNTS);
  write_text(home / "tarnwick-mail-desktop" / "settings.json", "{\"theme\":\"dark\"}");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_text(data / "accounts.json"), MIGRATED_ACCOUNTS);
  EXPECT_EQ(read_text(data / "settings.json"), "{\"theme\":\"dark\"}");

  // The file keeps the empty colour; a colour for it appears on loading, here #e0195a for the
  // first account.
  const auto accounts = load_accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].color, "#e0195a");
  EXPECT_EQ(accounts[1].color, "#000000");

  // Once there, the migration never runs again.
  write_text(home / "tarnwick-mail-desktop" / "accounts.json", "[]");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_text(data / "accounts.json"), MIGRATED_ACCOUNTS);
}

TEST_F(LegacyMigration, FirstCandidateWinsEvenWhenItsAccountsDoNotParse) {
  // One account without "server" makes the whole file unreadable.
  const fs::path first = home / "Tarnwick Mail" / "accounts.json";
  // Column 46 in the expected message is the closing brace of this object, where the parser knows
  // that no server key will follow.
  write_text(first, R"([{"id":"x","name":"X","email":"x@example.org"}])");
  write_text(home / "tarnwick-mail" / "accounts.json", LEGACY_ACCOUNTS);
  // Told once in a run, however often it is tried.
  for (int start = 0; start < 2; ++start) {
    EXPECT_EQ(migrate(), start > 0 ? "" : "[store] " + first.string() + ": missing field `server` at line 1 column 46\n");
    EXPECT_FALSE(fs::exists(data));
  }
}

TEST_F(LegacyMigration, AnyAccountsJsonInTheDataDirectoryStopsIt) {
  write_text(home / "Tarnwick Mail" / "accounts.json", LEGACY_ACCOUNTS);
  write_text(home / "Tarnwick Mail" / "contacts.json", "{}");
  const std::function<void()> present[] = {
      [&] { write_text(data / "accounts.json", "[]"); },
      [&] { write_text(data / "accounts.json", "[{\"id\":1}]"); },
      [&] { write_text(data / "accounts.json", ""); },
      [&] { fs::create_directories(data / "accounts.json"); },
  };
  for (const auto& make : present) {
    make();
    EXPECT_EQ(migrate(), "");
    // The list of names also shows that contacts.json was not brought over by itself.
    EXPECT_EQ(names_in(data), std::vector<std::string>{"accounts.json"});
    fs::remove_all(data);
  }
}

}  // namespace
}  // namespace tw
