/*
 * Exercises the account store against a real accounts.json in a scratch data directory. Tests on
 * the fixture put a file in place, call the load, find, save or update functions, and compare both
 * the returned value and what is then on disk, since a result can be right while the file is not.
 * Error paths are produced with real file system conditions, such as a directory in the file's
 * place. The two tests outside the fixture check address plausibility and the choice of a sender
 * identity, which need no file.
 */
#include "accounts/account_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "store/data_dir.hpp"
#include "store/store_fixture.hpp"
#include "store/unreadable_files.hpp"
#include "support/record_printer.hpp"

namespace tw {
namespace {

using namespace tw::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The colour is empty by default, so an account that comes back from a load carries a palette
// colour unless the test gave it one.
Account make_account(std::string id, std::string email, std::string color = "") {
  Account account;
  account.id = std::move(id);
  // Reads account.id because the parameter id has been moved from by now.
  account.name = "Name of " + account.id;
  account.email = std::move(email);
  account.server = {"imap.example.org", 993, Security::tls, "smtp.example.org", 465, Security::tls};
  account.color = std::move(color);
  return account;
}

std::string account_list_json(const std::vector<Account>& accounts) {
  std::string out;
  serialize_account_list(out, accounts);
  return out;
}

// Device and inode number together. A file replaced by another under the same name gets a
// different pair even when the bytes are equal, which a comparison of contents would miss. The
// path must exist, as the result of stat is not checked.
FileIdentity identity_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The members depend on their order: data is built from scratch, and override from data.
// Destruction runs backwards, so the override ends before the scratch directory goes.
class AccountStore : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path data = scratch / "data";
  DataDirOverride override{data};
  fs::path file = data / "accounts.json";

  // Writes the serialized list directly instead of through save_accounts, so a test's starting
  // state does not depend on the saving code.
  void store(const std::vector<Account>& accounts) { write_text(file, account_list_json(accounts)); }
};

// A missing file is a normal state: find_account answers noAccount and not storage, nothing is
// logged, and reading does not create the data directory.
TEST_F(AccountStore, WithoutAFileThereAreNoAccounts) {
  CaptureStderr();
  EXPECT_TRUE(load_accounts().empty());
  const auto found = find_account("a");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), (CommandError{ErrorCode::noAccount, std::nullopt}));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(data));
}

// The position in the list picks the colour, not the count of empty colours before it: index 1 has
// its own text, and index 2 still gets the third entry. Index 6 starts over with the colour of
// index 0, and index 7 gets the one index 1 would have had. A colour that is not empty is kept
// unchecked.
TEST_F(AccountStore, EmptyColoursTakeThePaletteEntryOfTheirPositionWithoutBeingWritten) {
  std::vector<Account> accounts;
  for (int i = 0; i < 8; ++i) accounts.push_back(make_account("id" + std::to_string(i), "a@example.org"));
  accounts[1].color = "not even a colour";
  store(accounts);
  const std::string before = read_text(file);

  // The second load shows that the colours are the same each time and do not depend on an earlier
  // load.
  for (int load = 0; load < 2; ++load) {
    const auto loaded = load_accounts();
    ASSERT_EQ(loaded.size(), 8u);
    EXPECT_EQ(loaded[0].color, "#e0195a");
    EXPECT_EQ(loaded[1].color, "not even a colour");
    EXPECT_EQ(loaded[2].color, "#8b5cf6");
    EXPECT_EQ(loaded[6].color, "#e0195a");
    EXPECT_EQ(loaded[7].color, "#2563eb");
    EXPECT_EQ(find_account("id7")->color, "#2563eb");
  }
  EXPECT_EQ(read_text(file), before);

  // Any update saves the list as loaded, palette colours included.
  ASSERT_TRUE(update_account("id3", AccountUpdate{}));
  // Parsed straight from the file: load_accounts would fill in the same colours and so hide that
  // they had not been written.
  const auto stored = parse_account_list(read_text(file));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at(0).color, "#e0195a");
  EXPECT_EQ(stored->at(7).color, "#2563eb");
}

// Upper and lower case differ, blanks are not trimmed, and of two accounts with the same id the
// first in the list is found.
TEST_F(AccountStore, FindMatchesTheIdExactly) {
  store({make_account("Abc", "a@example.org"), make_account("abc", "b@example.org"),
         make_account("abc", "c@example.org")});
  EXPECT_EQ(find_account("abc")->email, "b@example.org");
  EXPECT_EQ(find_account("Abc")->email, "a@example.org");
  for (const char* id : {"ABC", " abc", ""}) EXPECT_FALSE(find_account(id)) << id;
}

TEST_F(AccountStore, UnparsableFileMeansNoAccountsAndIsKeptAsideBeforeTheNextSave) {
  // Valid JSON without the required server field. The expected message points at column 46, the
  // brace that closes the object, where the field is known to be missing.
  const std::string broken = "[{\"id\":\"a\",\"name\":\"A\",\"email\":\"a@example.org\"}]";
  write_text(file, broken);
  CaptureStderr();
  EXPECT_TRUE(load_accounts().empty());
  EXPECT_EQ(GetCapturedStderr(),
            "[store] " + file.string() + ": missing field `server` at line 1 column 46\n");

  const std::vector<Account> fresh{make_account("new", "n@example.org")};
  CaptureStderr();
  ASSERT_TRUE(save_accounts(fresh));
  GetCapturedStderr();
  EXPECT_EQ(read_text(file), account_list_json(fresh));
  // The end of the kept file's name is not fixed, so it is looked up by its prefix. There must be
  // exactly one such file, holding the old bytes unchanged.
  std::vector<std::string> kept;
  for (const auto& name : names_in(data))
    if (name.starts_with("accounts.json.unreadable-")) kept.push_back(name);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(data / kept[0]), broken);
}

// The two answers differ for a reason: a watcher whose find_account reports noAccount ends for
// good, while storage makes it wait and try again. load_accounts has no way to report an error and
// returns an empty list.
TEST_F(AccountStore, AFileThatCannotBeReadIsStorageToFindButNoAccountsToTheBackground) {
  fs::create_directories(data / "elsewhere");
  // The link target is relative to data, so accounts.json leads to the directory just created, and
  // reading it fails with error 21.
  fs::create_symlink("elsewhere", file);
  const CommandError unreadable{ErrorCode::storage, "Is a directory (os error 21)", ErrorKind::notAFile};
  CaptureStderr();
  EXPECT_EQ(read_accounts().error(), unreadable);
  EXPECT_EQ(find_account("a").error(), unreadable);
  EXPECT_TRUE(load_accounts().empty());
  // Once, however many read it.
  EXPECT_EQ(GetCapturedStderr(), "[store] " + file.string() + ": Is a directory (os error 21)\n");
}

// The list is written as given: the second account's empty colour stays empty, and the order b, a
// is kept. File and directory are open to their owner alone.
TEST_F(AccountStore, SaveWritesTheListWholeOrReportsStorage) {
  const std::vector<Account> accounts{make_account("b", "b@example.org", "red"),
                                      make_account("a", "a@example.org")};
  ASSERT_TRUE(save_accounts(accounts));
  EXPECT_EQ(read_text(file), account_list_json(accounts));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(data), 0700u);

  // A directory under the file's name makes the save fail whatever rights the test runs with,
  // which removing write permission would not do for root.
  fs::remove(file);
  fs::create_directory(file);
  const auto failed = save_accounts(accounts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (CommandError{ErrorCode::storage, "Is a directory (os error 21)", ErrorKind::notAFile}));
}

// The id differs from the stored one in case alone. Equal bytes would not rule out a rewrite with
// the same content, so the file's identity is compared too, and the directory listing shows that
// no extra file was left.
TEST_F(AccountStore, UpdateOfAnUnknownIdWritesNothing) {
  store({make_account("a", "a@example.org")});
  const std::string before = read_text(file);
  const FileIdentity version = identity_of(file);

  AccountUpdate update;
  update.name = "Changed";
  const auto result = update_account("A", update);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (CommandError{ErrorCode::noAccount, std::nullopt}));
  EXPECT_EQ(read_text(file), before);
  EXPECT_EQ(identity_of(file), version);
  EXPECT_EQ(names_in(data), std::vector<std::string>{"accounts.json"});
}

// Each case starts with the original as its expected account and changes just the fields that its
// update should affect, so a field touched by mistake shows up in the comparison. The original has
// a colour of its own, which keeps the palette out of it.
TEST_F(AccountStore, UpdateAppliesOnlyTheFieldsItHolds) {
  Account original = make_account("a", "Me@Example.org", "#123456");
  original.signature = "old";
  original.aliases = {{"Old", "old@example.org"}};
  store({make_account("other", "o@example.org"), original});

  struct Case {
    const char* what;
    AccountUpdate update;
    Account expected;
  };
  std::vector<Case> cases;
  {
    Case c{"nothing", {}, original};
    cases.push_back(c);
  }
  {
    // Trimming of the name covers the no-break space U+00A0, while signature and colour keep their
    // blanks.
    Case c{"name trimmed, signature and colour as given", {}, original};
    c.update.name = "\u00a0 New Name \t";
    c.update.signature = "  -- \n me  ";
    c.update.color = " not checked ";
    c.update.notify = false;
    c.expected.name = "New Name";
    c.expected.signature = "  -- \n me  ";
    c.expected.color = " not checked ";
    c.expected.notify = false;
    cases.push_back(c);
  }
  {
    // A name of white space alone, U+3000 included, is empty after trimming. The address replaces
    // it with its capitals kept.
    Case c{"blank name becomes the address", {}, original};
    c.update.name = " \u3000\n";
    c.expected.name = "Me@Example.org";
    cases.push_back(c);
  }
  {
    // An alias list that is set but empty is different from one that is not set: the first case
    // above leaves the aliases alone, this one clears them.
    Case c{"empty alias list removes every alias", {}, original};
    c.update.aliases = std::vector<Identity>{};
    c.expected.aliases.clear();
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stored afresh for each case, so that no change carries over from the one before.
    store({make_account("other", "o@example.org"), original});
    const auto updated = update_account("a", c.update);
    ASSERT_TRUE(updated);
    EXPECT_EQ(*updated, c.expected);
    EXPECT_EQ(find_account("a").value(), c.expected);
    // The neighbour is stored without a colour and comes back with the palette's first, being at
    // position 0; nothing else about it may change.
    EXPECT_EQ(load_accounts().front(), make_account("other", "o@example.org", "#e0195a"));
  }
}

TEST_F(AccountStore, AliasesAreCleanedAndFiltered) {
  store({make_account("a", "me@example.org")});
  struct Case {
    Identity given;
    std::optional<Identity> kept;
  };
  const Case cases[] = {
      {{"  Work ", "  Work@Example.ORG \t"}, Identity{"Work", "work@example.org"}},
      {{"", "\u00a0ÄRGER@BEISPIEL.DE\u2028"}, Identity{"", "ärger@beispiel.de"}},
      {{"No dot", "me@localhost"}, Identity{"No dot", "me@localhost"}},
      {{"Quoted", "\"a,b;c\"@example.org"}, Identity{"Quoted", "\"a,b;c\"@example.org"}},
      {{"Own", "ME@example.org "}, std::nullopt},
      {{"Two at", "a@b@example.org"}, std::nullopt},
      {{"No at", "example.org"}, std::nullopt},
      {{"Nothing before", "@example.org"}, std::nullopt},
      {{"Nothing after", "a@"}, std::nullopt},
      {{"Blank inside", "a b@example.org"}, std::nullopt},
      {{"No-break space inside", "a\u00a0b@example.org"}, std::nullopt},
      {{"Angle brackets", "<a@example.org>"}, std::nullopt},
      {{"Greater than", "a>@example.org"}, std::nullopt},
      {{"Control", "a\x01@example.org"}, std::nullopt},
      {{"Empty", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.name + " / " + c.given.address);
    AccountUpdate update;
    update.aliases = std::vector<Identity>{c.given};
    const auto updated = update_account("a", update);
    ASSERT_TRUE(updated);
    // Each update replaces the whole list, so a dropped alias leaves it empty, whatever the
    // previous case stored.
    const std::vector<Identity> expected = c.kept ? std::vector<Identity>{*c.kept} : std::vector<Identity>{};
    EXPECT_EQ(updated->aliases, expected);
    EXPECT_EQ(find_account("a")->aliases, expected);
  }

  // Order kept, duplicates too.
  AccountUpdate update;
  // "bad" has no at sign and drops out of the middle. "B@X" becomes "b@x", the address of the
  // first entry, and still stays.
  update.aliases = std::vector<Identity>{{"B", "b@x"}, {"bad", "bad"}, {"A", "a@x"}, {"B again", "B@X"}};
  EXPECT_EQ(update_account("a", update)->aliases,
            (std::vector<Identity>{{"B", "b@x"}, {"A", "a@x"}, {"B again", "b@x"}}));
}

TEST(PlausibleAddress, RefusesWhiteSpaceControlsAndAngleBracketsAnywhere) {
  struct Case {
    std::string_view text;
    bool plausible;
  };
  // No trimming happens here, so "a@b " is refused although an alias written that way would be
  // cleaned first. The entry with a NUL gives its length, as the text would otherwise end at "a"
  // and be refused for lacking an at sign.
  const Case cases[] = {
      {"a@b", true},
      {"ü@ö.example", true},
      {"a\x7f@b", false},
      {"a\xc2\x85@b", false},      // U+0085
      {"a\xc2\x9f@b", false},      // U+009F
      {"a@b\xe1\x9a\x80", false},  // U+1680
      {"a@b\xe2\x80\x8a", false},  // U+200A
      {"a@b\xe2\x80\x8b", true},   // U+200B is not white space
      {"a@b\xe2\x81\x9f", false},  // U+205F
      {std::string_view("a\0@b", 4), false},
      {"a@b ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plausible_address(c.text), c.plausible) << c.text;
}

TEST_F(AccountStore, FailedUpdateSaveReportsStorageAndChangesNothing) {
  store({make_account("a", "a@example.org")});
  const std::string before = read_text(file);
  AccountUpdate update;
  update.name = "Changed";
  {
    // The serialized list is longer than 16 bytes, so the save fails partway with error 27. The
    // block ends the limit before the file is read back.
    FileSizeLimit limit(16);
    const auto result = update_account("a", update);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (CommandError{ErrorCode::storage, "File too large (os error 27)"}));
  }
  EXPECT_EQ(read_text(file), before);
  EXPECT_EQ(names_in(data), std::vector<std::string>{"accounts.json"});
}

// Threads 0 to 3 update account a and 4 to 7 account b, each with a field of its own, so no two
// threads write the same value. An update that loaded the list and saved it without shutting out
// the others would put back an old value of some other field.
TEST_F(AccountStore, ConcurrentUpdatesOfDifferentFieldsLoseNothing) {
  store({make_account("a", "a@example.org"), make_account("b", "b@example.org")});
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 10;
  // Thread t changes one field of one account, ending on round ROUNDS - 1.
  const auto update_for = [](int t, int round) {
    const std::string value = "t" + std::to_string(t) + "-" + std::to_string(round);
    AccountUpdate update;
    switch (t % 4) {
      case 0:
        update.name = value;
        break;
      case 1:
        update.signature = value;
        break;
      case 2:
        update.color = value;
        break;
      default:
        // Already lower case and plausible, so alias cleaning leaves it as it is and the final
        // check can compare it exactly.
        update.aliases = std::vector<Identity>{{value, value + "@example.org"}};
        break;
    }
    return update;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < ROUNDS; ++round)
        EXPECT_TRUE(update_account(t < 4 ? "a" : "b", update_for(t, round)));
    });
  }
  for (auto& thread : threads) thread.join();

  const auto accounts = load_accounts();
  ASSERT_EQ(accounts.size(), 2u);
  // What must remain is each thread's last round: thread 6, for instance, leaves "t6-9" as the
  // colour of account b.
  for (int t = 0; t < THREADS; ++t) {
    const Account& account = accounts[t < 4 ? 0 : 1];
    const std::string last = "t" + std::to_string(t) + "-" + std::to_string(ROUNDS - 1);
    switch (t % 4) {
      case 0:
        EXPECT_EQ(account.name, last);
        break;
      case 1:
        EXPECT_EQ(account.signature, last);
        break;
      case 2:
        EXPECT_EQ(account.color, last);
        break;
      default:
        EXPECT_EQ(account.aliases, (std::vector<Identity>{{last, last + "@example.org"}}));
        break;
    }
  }
}

// The address is cleaned before the lookup, and the first of two aliases with the same address
// wins, so "Second" is never chosen. A nameless alias borrows the account's name. The account's
// own address, an unknown one and an empty one all give the account's identity, with the address
// in its stored spelling.
TEST(IdentityForAddress, AliasByCleanedAddressElseTheAccountsOwn) {
  Account account = make_account("a", "Me@Example.org");
  account.name = "Me";
  account.aliases = {{"Work", "work@example.org"}, {"", "team@example.org"}, {"Second", "work@example.org"}};
  struct Case {
    std::string_view address;
    Identity expected;
  };
  const Case cases[] = {
      {" WORK@example.ORG\n", {"Work", "work@example.org"}},
      {"team@example.org", {"Me", "team@example.org"}},
      {"me@example.org", {"Me", "Me@Example.org"}},
      {"stranger@example.org", {"Me", "Me@Example.org"}},
      {"", {"Me", "Me@Example.org"}},
  };
  for (const auto& c : cases) EXPECT_EQ(identity_for_address(account, c.address), c.expected) << c.address;

  // Added without a name, the account holds its address as the name: no
  // name goes out, under the account's address or a nameless alias.
  account.name = account.email;
  EXPECT_EQ(identity_for_address(account, ""), (Identity{"", "Me@Example.org"}));
  EXPECT_EQ(identity_for_address(account, "team@example.org"), (Identity{"", "team@example.org"}));
  // An alias with a name of its own keeps it, even when the account has none to offer.
  EXPECT_EQ(identity_for_address(account, "work@example.org"), (Identity{"Work", "work@example.org"}));
}

}  // namespace
}  // namespace tw
