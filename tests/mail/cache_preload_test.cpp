/*
 * Exercises InboxPreload against cache files on disk: run reads the INBOX lists of the first
 * PRELOAD_ACCOUNTS accounts, take hands a list out once, and end drops what is left. The tests
 * write lists with the folder cache functions, run the preload and then ask take for a list. A
 * cache change after the run must make take return nothing, so that a caller is never given an old
 * list. The last test puts run on a second thread to race it against a rewrite.
 */
#include "mail/cache_preload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mail/folder_cache.hpp"
#include "mail/mail_fixture.hpp"

namespace tw::test {
namespace {

// `count` summaries of the account's folder, newest first.
FolderCache cache_of(const std::string& account_id, std::uint32_t count, std::string folder = "INBOX") {
  FolderCache cache{.uidValidity = 7, .highestUid = count, .total = count};
  // uid is unsigned, so the loop has to stop at 0 before a further decrement could wrap; a count
  // of 0 gives an empty list.
  for (std::uint32_t uid = count; uid >= 1; --uid) {
    MessageSummary s;
    s.accountId = account_id;
    s.folder = folder;
    s.uid = uid;
    s.subject = "message " + std::to_string(uid);
    cache.messages.push_back(std::move(s));
  }
  return cache;
}

class CachePreloadTest : public MailTest {
 protected:
  // Accounts a1..aN, each with an INBOX list of as many messages as its number.
  void add_accounts(int count) {
    for (int i = 1; i <= count; ++i) {
      const std::string id = "a" + std::to_string(i);
      add_account(id, "127.0.0.1", 1, id + "@example.test", "pw");
      // The differing lengths let a list handed out for the wrong account show up in the
      // comparison.
      FolderCache cache = cache_of(id, static_cast<std::uint32_t>(i));
      write_folder_cache(id, "INBOX", cache);
    }
  }
};

TEST_F(CachePreloadTest, HandsOutTheInboxListsOfTheFirstAccountsOnce) {
  // One account more than the preload covers: its list is on disk too, yet take must not offer it.
  add_accounts(static_cast<int>(PRELOAD_ACCOUNTS) + 1);
  add_account("empty", "127.0.0.1", 1, "e@example.test", "pw");
  FolderCache sent = cache_of("a1", 2, "Sent");
  // Written before run, because a cache write after it would make the preloaded lists stale.
  write_folder_cache("a1", "Sent", sent);

  InboxPreload preload;
  preload.run();
  for (std::size_t i = 1; i <= PRELOAD_ACCOUNTS; ++i) {
    const std::string id = "a" + std::to_string(i);
    auto taken = preload.take(id, "INBOX");
    ASSERT_TRUE(taken) << id;
    EXPECT_EQ(*taken, read_folder_cache(id, "INBOX")) << id;
    EXPECT_FALSE(preload.take(id, "INBOX")) << id << " handed out twice";
  }
  EXPECT_FALSE(preload.take("a" + std::to_string(PRELOAD_ACCOUNTS + 1), "INBOX"));
  EXPECT_FALSE(preload.take("a1", "Sent"));
  // Folder names are compared with their case, so inbox does not find INBOX.
  EXPECT_FALSE(preload.take("a1", "inbox"));
  EXPECT_FALSE(preload.take("empty", "INBOX"));
}

TEST_F(CachePreloadTest, AnyCacheChangedAfterThePreloadWins) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // The second case touches only a2, yet a1's preloaded list must be withheld as well.
  const std::vector<Case> cases = {
      {"the list rewritten",
       [] {
         FolderCache newer = cache_of("a1", 5);
         write_folder_cache("a1", "INBOX", newer);
       }},
      {"another account's list written",
       [] {
         FolderCache other = cache_of("a2", 3, "Archive");
         write_folder_cache("a2", "Archive", other);
       }},
      {"a flag set", [] { set_cached_flag("a1", "INBOX", {1}, "\\Seen", true); }},
      {"messages removed", [] { remove_cached_messages("a1", "INBOX", {1}); }},
      {"the list removed", [] { remove_folder_cache("a1", "INBOX"); }},
      {"the account's cache removed", [] { remove_account_cache("a1"); }},
  };
  add_accounts(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases before may have changed or removed a1's list, so it is written anew, and before
    // run, which leaves c.change as the only change after the preload.
    FolderCache base = cache_of("a1", 1);
    write_folder_cache("a1", "INBOX", base);
    InboxPreload preload;
    preload.run();
    c.change();
    EXPECT_FALSE(preload.take("a1", "INBOX"));
  }
}

TEST_F(CachePreloadTest, EndDropsWhatIsLeftAndKeepsALaterRunFromReading) {
  add_accounts(1);
  InboxPreload ended_after;
  ended_after.run();
  ended_after.end();
  EXPECT_FALSE(ended_after.take("a1", "INBOX"));

  InboxPreload ended_before;
  ended_before.end();
  ended_before.run();
  EXPECT_FALSE(ended_before.take("a1", "INBOX"));

  InboxPreload twice;
  twice.run();
  ASSERT_TRUE(twice.take("a1", "INBOX"));
  // A second run must not load the list again once it was taken.
  twice.run();
  EXPECT_FALSE(twice.take("a1", "INBOX"));
}

// The preload reads while the list is rewritten: whatever it hands out must
// be the list as it is on disk afterwards, never the one it replaced.
TEST_F(CachePreloadTest, AListRewrittenDuringThePreloadIsNeverHandedOutOld) {
  add_accounts(1);
  for (std::uint32_t round = 0; round < 20; ++round) {
    FolderCache before = cache_of("a1", 3);
    write_folder_cache("a1", "INBOX", before);
    InboxPreload preload;
    std::thread reader([&preload] { preload.run(); });
    // The new list has 4 to 23 messages and the old one 3, so the two can never compare equal.
    FolderCache after = cache_of("a1", 4 + round);
    write_folder_cache("a1", "INBOX", after);
    reader.join();
    // Getting nothing is a valid outcome of the race; only a list that differs from the new one
    // fails.
    if (auto taken = preload.take("a1", "INBOX")) {
      EXPECT_EQ(*taken, after) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace tw::test
