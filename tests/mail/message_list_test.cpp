/*
 * Checks how a folder's message list is filled, refreshed and extended with older pages, and what
 * happens to the folder cache and stored bodies on the way. Most tests put a cache file in place,
 * script the commands the client should send, call mail_list through list(), and then compare the
 * page with the file. Cached summaries carry a subject such as "cached 12" and fetched ones carry
 * none, so the subject tells where an entry came from. The last tests cover sorting, grouping,
 * contact harvesting and an account's own addresses.
 */
#include "mail/message_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contacts/contact_book.hpp"
#include "mail/folder_cache.hpp"
#include "mail/mail_fixture.hpp"
#include "mail/message_fetch.hpp"
#include "records/unicode.hpp"
#include "support/record_printer.hpp"

namespace tw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::string_view LIST_ITEMS = LIST_FETCH_ITEMS;

// The server's side of "SELECT INBOX" sent as command `tag`.
std::string select_reply(const std::string& tag, std::uint32_t exists, std::uint32_t validity) {
  // The count from EXISTS and the UIDVALIDITY value are what the tests vary: the first drives the
  // total and the positions to fetch, the second decides whether cached UIDs still count.
  return "C: " + tag + " SELECT INBOX\nS: * " + std::to_string(exists) + " EXISTS\nS: * OK [UIDVALIDITY " +
         std::to_string(validity) + "] v\nS: " + tag + " OK [READ-WRITE] done\n";
}

// One FETCH line per UID (sequence numbers from `first_seq`), flags only.
std::string fetch_lines(const std::vector<std::uint32_t>& uids, std::uint32_t first_seq = 1,
                        const std::string& flags = "") {
  std::string out;
  // Sequence numbers simply rise with the order of `uids`, so pass the UIDs in ascending order to
  // look like a real folder.
  std::uint32_t seq = first_seq;
  for (auto uid : uids) {
    out += "S: * " + std::to_string(seq++) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags + "))\n";
  }
  return out;
}

// Both ends are included, and `from` above `to` gives an empty list. The first-fill test relies on
// this for an empty folder, where it asks for 1000 to 999.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (auto u = from; u <= to; ++u) out.push_back(u);
  return out;
}

std::vector<std::uint32_t> listed_uids(const std::vector<MessageSummary>& messages) {
  std::vector<std::uint32_t> out;
  for (const auto& m : messages) out.push_back(m.uid);
  return out;
}

std::vector<std::uint32_t> descending(std::uint32_t from, std::uint32_t to) {
  auto out = range(from, to);
  std::reverse(out.begin(), out.end());
  return out;
}

// The subject marks the entry as coming from the cache; tests use it to see whether a cached
// summary was kept or replaced.
MessageSummary listed_summary(std::uint32_t uid) {
  MessageSummary s;
  s.accountId = "a1";
  s.folder = "INBOX";
  s.uid = uid;
  s.subject = "cached " + std::to_string(uid);
  return s;
}

// The list must start with the highest UID, since highestUid is read from its first element. The
// default validity 7 matches the one most scripts announce, so the cache counts as current unless
// a test passes another.
FolderCache cache_with(std::vector<std::uint32_t> uids_newest_first, std::uint32_t validity = 7) {
  FolderCache cache{.uidValidity = validity, .highestUid = uids_newest_first.empty() ? 0 : uids_newest_first[0]};
  for (auto uid : uids_newest_first) cache.messages.push_back(listed_summary(uid));
  cache.total = static_cast<std::uint32_t>(cache.messages.size());
  return cache;
}

// Only the existence of the stored body matters to these tests, so all but its key is left at the
// defaults.
void write_body(std::uint32_t uid) {
  MessageDetail detail;
  detail.accountId = "a1";
  detail.folder = "INBOX";
  detail.uid = uid;
  write_body_cache(detail);
}

class MessageListTest : public MailTest {
 protected:
  // The account is registered on the first call only, so a test that starts a new server must
  // clear accounts_ first. Each call has a pool of its own, so every call that reaches the server
  // logs in again and starts at c4.
  Result<MessagePage> list(FakeServer& server, std::optional<ListOptions> opts = std::nullopt) {
    if (accounts_.empty()) add_fake_account(server);
    SessionPool pool(credentials_, pool_limits());
    return run(mail_list("a1", "INBOX", opts, pool));
  }
};

// At most 50 messages are fetched, by sequence number because no UIDs are known yet. With 120
// messages the first position is 120 - 50 + 1 = 71, and the 70 older ones set hasMore. With 50 or
// 49 everything fits, so the fetch starts at 1. An empty folder needs no fetch but still gets a
// cache file.
TEST_F(MessageListTest, FirstFillFetchesTheNewestFiftyByPosition) {
  struct Case {
    std::uint32_t exists;
    const char* fetch;  // nullptr: no fetch at all
    std::uint32_t first_seq;
    bool has_more;
  };
  const Case cases[] = {{120, "FETCH 71:*", 71, true}, {50, "FETCH 1:*", 1, false}, {49, "FETCH 1:*", 1, false},
                        {0, nullptr, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exists);
    // Without this the cache from the previous case would turn the first fill into a refresh.
    remove_folder_cache("a1", "INBOX");
    const std::uint32_t count = std::min<std::uint32_t>(c.exists, 50);
    // UIDs 1001.. by position; the server answers in ascending order.
    const auto uids = range(1000 + c.first_seq, 1000 + c.first_seq + count - 1);
    std::string script = login_script() + select_reply("c4", c.exists, 7);
    if (c.fetch) script += std::string("C: c5 ") + c.fetch + " " + std::string(LIST_ITEMS) + "\n" +
                           fetch_lines(uids, c.first_seq) + "S: c5 OK done\n";
    FakeServer server({script}, fake_tls());
    // Each case has a server on its own port; clearing the list makes list() register the account
    // again with the new one.
    accounts_.clear();
    auto page = list(server);
    ASSERT_TRUE(page.ok()) << format_command_error(page.error());
    EXPECT_THAT(server.finish(), IsEmpty());
    EXPECT_EQ(page->total, c.exists);
    EXPECT_EQ(page->hasMore, c.has_more);
    EXPECT_FALSE(page->fromCache);
    EXPECT_EQ(page->messages.size(), count);
    if (count > 0) {
      // The server answers oldest first and the page is newest first. For 120 messages the UIDs
      // run from 1071 to 1120, so 1120 comes to the front.
      EXPECT_EQ(page->messages.front().uid, uids.back());
    }
    auto cache = read_folder_cache("a1", "INBOX");
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->highestUid, count > 0 ? uids.back() : 0u);
    EXPECT_EQ(cache->uidValidity, 7u);
    // The reply must be exactly what the file just written would give, apart from nothing: both
    // are built with fromCache false.
    EXPECT_EQ(page_from_cache("INBOX", *cache, false), *page);
  }
}

// The flags are asked for from the lowest cached UID, 10, upwards. UID 11 is missing from the
// answer, so it leaves the list and its body is deleted. UID 12 takes its new flags but keeps its
// cached subject. UID 13 lies above the highest known UID, so it is the only message whose headers
// are fetched.
TEST_F(MessageListTest, RefreshTakesFlagsDropsVanishedMessagesAndFetchesOnlyNewOnes) {
  FolderCache cached = cache_with({12, 11, 10});
  write_folder_cache("a1", "INBOX", cached);
  write_body(11);
  FakeServer server({login_script() + select_reply("c4", 3, 7) + R"(
    C: c5 UID FETCH 10:* (UID FLAGS)
    S: * 1 FETCH (UID 10 FLAGS (\Seen))
    S: * 2 FETCH (UID 12 FLAGS (\Flagged \Answered \Draft))
    S: * 3 FETCH (UID 13 FLAGS ())
    S: c5 OK done
  )" + "C: c6 UID FETCH 13 " + std::string(LIST_ITEMS) + "\n" + fetch_lines({13}, 3) + "S: c6 OK done\n"},
                    fake_tls());
  auto page = list(server);
  ASSERT_TRUE(page.ok()) << format_command_error(page.error());
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_THAT(listed_uids(page->messages), ElementsAre(13, 12, 10));
  const auto& m12 = page->messages[1];
  EXPECT_TRUE(m12.flagged && m12.answered && m12.draft && !m12.seen);
  EXPECT_EQ(m12.subject, "cached 12");
  EXPECT_TRUE(page->messages[2].seen);
  EXPECT_EQ(page->total, 3u);
  EXPECT_FALSE(page->hasMore);
  EXPECT_EQ(read_folder_cache("a1", "INBOX")->highestUid, 13u);
  EXPECT_FALSE(read_body_cache("a1", "INBOX", 11));
}

// EXISTS 0 already says that every cached message is gone, so the script ends with the SELECT. The
// bodies go too, but highestUid stays at 5 and does not fall back to 0 with the empty list.
TEST_F(MessageListTest, RefreshOfAnEmptiedFolderSendsNothingAfterSelect) {
  FolderCache cached = cache_with({5, 4});
  write_folder_cache("a1", "INBOX", cached);
  write_body(5);
  FakeServer server({login_script() + select_reply("c4", 0, 7)}, fake_tls());
  auto page = list(server);
  ASSERT_TRUE(page.ok()) << format_command_error(page.error());
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_THAT(page->messages, IsEmpty());
  EXPECT_EQ(page->total, 0u);
  EXPECT_FALSE(read_body_cache("a1", "INBOX", 5));
  EXPECT_EQ(read_folder_cache("a1", "INBOX")->highestUid, 5u);
}

// UIDs are only comparable under the same UIDVALIDITY. The cache holds 6 and the server says 7, so
// the list starts over with a fetch by position instead of a refresh. The new message has UID 1,
// below the old highest UID of 5, and must still be listed.
TEST_F(MessageListTest, ANewUidValidityDropsTheCacheAndItsBodiesBeforeTheFirstFill) {
  FolderCache cached = cache_with({5, 4}, 6);
  write_folder_cache("a1", "INBOX", cached);
  write_body(5);
  FakeServer server({login_script() + select_reply("c4", 1, 7) + "C: c5 FETCH 1:* " + std::string(LIST_ITEMS) + "\n" +
                     fetch_lines({1}) + "S: c5 OK\n"},
                    fake_tls());
  auto page = list(server);
  ASSERT_TRUE(page.ok()) << format_command_error(page.error());
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_THAT(listed_uids(page->messages), ElementsAre(1));
  EXPECT_FALSE(read_body_cache("a1", "INBOX", 5));
  EXPECT_EQ(read_folder_cache("a1", "INBOX")->uidValidity, 7u);
}

// Without a cache file the answer is an empty page and a success, not an error. In both calls
// fromCache is set and the server sees no connection.
TEST_F(MessageListTest, CachedOnlyAnswersFromTheFileWithoutAConnection) {
  FakeServer server(std::vector<std::string>{}, fake_tls());
  auto empty = list(server, ListOptions{.cachedOnly = true});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (MessagePage{.folder = "INBOX", .fromCache = true}));
  FolderCache cached = cache_with({3, 2});
  write_folder_cache("a1", "INBOX", cached);
  auto page = list(server, ListOptions{.cachedOnly = true});
  ASSERT_TRUE(page.ok());
  EXPECT_THAT(listed_uids(page->messages), ElementsAre(3, 2));
  EXPECT_TRUE(page->fromCache);
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_EQ(server.connections(), 0u);
}

// `before` is an exclusive upper bound for UIDs. `fetched` is the part of `found` the client
// should ask for, and `expected_size` counts the list after merging it with `cached`.
struct OlderCase {
  const char* name;
  std::vector<std::uint32_t> cached;  // newest first
  std::uint32_t cached_validity;
  std::uint32_t before;
  std::vector<std::uint32_t> found;  // what UID SEARCH finds
  std::vector<std::uint32_t> fetched;
  std::size_t expected_size;
  bool has_more;
};

// In the first case 120 UIDs lie below 500; the 50 highest join the 50 cached ones, and the 70
// left over set hasMore. In the third, 52 are cached and 50 fetched, but 498 and 499 are in both,
// which gives 100. In the fourth, 1990 + 50 = 2040 is cut to 2000, and the cut alone sets hasMore.
TEST_F(MessageListTest, OlderPagesFetchTheFiftyHighestBelowTheBoundAndMerge) {
  const OlderCase cases[] = {
      {"120 below: the 50 highest, more to come", descending(500, 549), 7, 500, range(380, 499), range(450, 499),
       100, true},
      {"30 below: all of them", descending(500, 549), 7, 500, range(470, 499), range(470, 499), 80, false},
      {"a message cached and fetched again keeps its cached summary", descending(498, 549), 7, 500,
       range(450, 499), range(450, 499), 100, false},
      {"past 2000 the list is cut and hasMore set", descending(1000, 2989), 7, 1000, range(950, 999),
       range(950, 999), 2000, true},
      {"bound 1: nothing to search", descending(500, 549), 7, 1, {}, {}, 50, false},
      {"bound 0: nothing to search", descending(500, 549), 7, 0, {}, {}, 50, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderCache cached = cache_with(c.cached, c.cached_validity);
    write_folder_cache("a1", "INBOX", cached);
    std::string script = login_script() + select_reply("c4", 3000, 7);
    int tag = 5;
    // UIDs start at 1, so nothing can lie below a bound of 1 or 0 and no search is sent. The check
    // also keeps c.before - 1 from wrapping around when the bound is 0.
    if (c.before > 1) {
      std::string numbers;
      for (auto uid : c.found) numbers += " " + std::to_string(uid);
      script += "C: c5 UID SEARCH UID 1:" + std::to_string(c.before - 1) + "\nS: * SEARCH" + numbers + "\nS: c5 OK\n";
      tag = 6;
    }
    if (!c.fetched.empty()) {
      std::vector<std::uint32_t> set = c.fetched;
      script += "C: c" + std::to_string(tag) + " UID FETCH " + uid_set_text(set) + " " + std::string(LIST_ITEMS) + "\n" +
                fetch_lines(c.fetched) + "S: c" + std::to_string(tag) + " OK\n";
    }
    FakeServer server({script}, fake_tls());
    accounts_.clear();
    // A bound takes precedence over cachedOnly: the request still goes to the server, and
    // fromCache is expected to be false below.
    auto page = list(server, ListOptions{.cachedOnly = true, .before = c.before});
    ASSERT_TRUE(page.ok()) << format_command_error(page.error());
    EXPECT_THAT(server.finish(), IsEmpty());
    EXPECT_EQ(page->messages.size(), c.expected_size);
    EXPECT_EQ(page->hasMore, c.has_more);
    // The total is the EXISTS count from the SELECT, not the length of the merged list.
    EXPECT_EQ(page->total, 3000u);
    EXPECT_FALSE(page->fromCache);
    EXPECT_TRUE(std::is_sorted(page->messages.begin(), page->messages.end(),
                               [](const auto& a, const auto& b) { return a.uid > b.uid; }));
    for (const auto& m : page->messages) {
      const bool was_cached = std::find(c.cached.begin(), c.cached.end(), m.uid) != c.cached.end();
      // Checks both directions: cached messages keep their cached subject, and messages that are
      // new to the list do not have one. UIDs 498 and 499 of the third case, fetched a second
      // time, must count as cached.
      EXPECT_EQ(m.subject == "cached " + std::to_string(m.uid), was_cached) << m.uid;
    }
    EXPECT_EQ(read_folder_cache("a1", "INBOX")->messages, page->messages);
  }
}

// The cached UIDs 500 to 549 belong to validity 6, so none of them is merged into the page.
// highestUid drops from 549 to 521, because it too is taken only from messages seen under the new
// validity.
TEST_F(MessageListTest, AnOlderPageUnderANewUidValidityDropsTheOldBodies) {
  FolderCache cached = cache_with(descending(500, 549), 6);
  write_folder_cache("a1", "INBOX", cached);
  write_body(520);
  FakeServer server({login_script() + select_reply("c4", 2, 7) +
                     "C: c5 UID SEARCH UID 1:599\nS: * SEARCH 520 521\nS: c5 OK\nC: c6 UID FETCH 520:521 " +
                     std::string(LIST_ITEMS) + "\n" + fetch_lines({520, 521}) + "S: c6 OK\n"},
                    fake_tls());
  auto page = list(server, ListOptions{.before = 600});
  ASSERT_TRUE(page.ok()) << format_command_error(page.error());
  EXPECT_THAT(server.finish(), IsEmpty());
  // Only the freshly fetched messages: UID 520 is another message now, and
  // its old body must not be shown for it.
  EXPECT_THAT(listed_uids(page->messages), ElementsAre(521, 520));
  EXPECT_FALSE(read_body_cache("a1", "INBOX", 520));
  auto cache = read_folder_cache("a1", "INBOX");
  EXPECT_EQ(cache->uidValidity, 7u);
  EXPECT_EQ(cache->highestUid, 521u);
}

// The cached page is not used as a substitute when the server refuses the folder: the caller gets
// the error, with the server's text after the response code as its message. The cache file stays
// as it was.
TEST_F(MessageListTest, FailuresAreTheReplyAndLeaveTheCacheAlone) {
  FolderCache cached = cache_with({3, 2});
  write_folder_cache("a1", "INBOX", cached);
  FakeServer server({login_script() + "C: c4 SELECT INBOX\nS: c4 NO [NONEXISTENT] no such folder"}, fake_tls());
  auto page = list(server);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error(), command_error_new(ErrorCode::noFolder, "no such folder"));
  EXPECT_EQ(*read_folder_cache("a1", "INBOX"), cached);
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST(SummaryOrder, SortsByUidDescendingAndKeepsTheFirstOfEachUid) {
  std::vector<MessageSummary> list{listed_summary(3), listed_summary(9), listed_summary(3), listed_summary(5), listed_summary(9)};
  list[2].subject = "second 3";
  list[4].subject = "second 9";
  sort_summaries_by_uid(list);
  EXPECT_THAT(listed_uids(list), ElementsAre(9, 5, 3));
  EXPECT_EQ(list[0].subject, "cached 9");
  EXPECT_EQ(list[2].subject, "cached 3");
}

// A sender in INBOX counts once, while a recipient in Sent counts three times, so people written
// to weigh more. Junk and Trash add nobody. The account's own address is among the recipients in
// every case and must never become a contact. No server is involved, so the port is arbitrary.
TEST_F(MessageListTest, ListedMessagesTeachContactsButJunkAndTrashDoNot) {
  add_account("a1", "127.0.0.1", 1, "me@harvest.test", "pw");
  // harvest_contacts is handed only a folder name; this cached list is where the test says which
  // role each folder has.
  write_folder_list_cache("a1", {Folder{"INBOX", "INBOX", "/", SpecialUse::inbox, 0, true},
                                 Folder{"Sent", "Sent", "/", SpecialUse::sent, 0, true},
                                 Folder{"Junk", "Junk", "/", SpecialUse::junk, 0, true},
                                 Folder{"Trash", "Trash", "/", SpecialUse::trash, 0, true}});
  struct Case {
    const char* folder;
    std::uint32_t from_count;  // 0: not recorded
    std::uint32_t to_count;
  };
  const Case cases[] = {{"INBOX", 1, 0}, {"Sent", 0, 3}, {"Junk", 0, 0}, {"Trash", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Addresses built from the folder name keep the cases apart, so a count from one cannot show
    // up in another.
    const std::string key = to_lower_full(c.folder);
    MessageSummary message = listed_summary(1);
    message.folder = c.folder;
    message.from = Address{std::nullopt, key + "-from@harvest.test"};
    message.to = {Address{std::nullopt, key + "-to@harvest.test"}, Address{std::nullopt, "me@harvest.test"}};
    harvest_contacts("a1", c.folder, {message});
    // Suggestions may include other contacts, so only an exact address match counts; 0 stands for
    // not recorded.
    const auto count_of = [](const std::string& address) -> std::uint32_t {
      for (const auto& contact : suggest_contacts(address))
        if (contact.address == address) return contact.count;
      return 0;
    };
    EXPECT_EQ(count_of(key + "-from@harvest.test"), c.from_count);
    EXPECT_EQ(count_of(key + "-to@harvest.test"), c.to_count);
  }
  EXPECT_THAT(suggest_contacts("me@harvest.test"), IsEmpty()) << "the account's own address";
}

// Among equal UIDs the entry that was answered first must survive, whatever the order of the
// input. For 1, 2, 2, 3 the result keeps "3", "1" and "0": entry 1 is the first of the two with
// UID 2. Merely reversing the list and dropping repeats would keep entry 2 instead.
TEST(SummaryOrder, EveryOrderAServerAnswersIn) {
  struct Case {
    std::vector<std::uint32_t> uids;  // as answered; the i-th entry is told by its subject "i"
    std::vector<std::uint32_t> sorted;
    std::vector<std::string> kept;  // the subjects that remain, in order
  };
  const Case cases[] = {
      {{1, 2, 3}, {3, 2, 1}, {"2", "1", "0"}},
      {{3, 2, 1}, {3, 2, 1}, {"0", "1", "2"}},
      {{1, 2, 2, 3}, {3, 2, 1}, {"3", "1", "0"}},
      {{3, 3, 1}, {3, 1}, {"0", "2"}},
      {{2, 1, 3}, {3, 2, 1}, {"2", "0", "1"}},
      {{7}, {7}, {"0"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<MessageSummary> list;
    for (std::size_t i = 0; i < c.uids.size(); ++i) {
      list.push_back(listed_summary(c.uids[i]));
      list.back().subject = std::to_string(i);
    }
    sort_summaries_by_uid(list);
    std::vector<std::string> kept;
    for (const auto& entry : list) kept.push_back(entry.subject.str());
    EXPECT_EQ(listed_uids(list), c.sorted);
    EXPECT_EQ(kept, c.kept);
  }
}

// Groups appear in the order their first ref does, and UIDs keep their input order with repeats,
// as in 1, 4, 1. Folder names are compared exactly, so "inbox" is a group apart from "INBOX".
TEST(SummaryOrder, GroupsRefsByAccountAndFolderInOrderOfFirstAppearance) {
  const std::vector<MessageRef> refs{{"a", "INBOX", 1}, {"a", "Sent", 2}, {"b", "INBOX", 3}, {"a", "INBOX", 4},
                                     {"a", "INBOX", 1}, {"a", "inbox", 5}};
  EXPECT_THAT(group_refs_by_folder(refs),
              ElementsAre(FolderGroup{"a", "INBOX", {1, 4, 1}}, FolderGroup{"a", "Sent", {2}},
                          FolderGroup{"b", "INBOX", {3}}, FolderGroup{"a", "inbox", {5}}));
}

// The account's address comes first, then the aliases in their stored order. Letter case is left
// as written, and an alias without a display name still counts.
TEST(OwnAddresses, AccountAddressThenAliases) {
  Account account;
  account.email = "Me@Example.org";
  account.aliases = {{"Work", "me@work.example"}, {"", "ME@home.example"}};
  EXPECT_THAT(own_addresses(account), ElementsAre("Me@Example.org", "me@work.example", "ME@home.example"));
}

}  // namespace
}  // namespace tw::test
