/*
 * Tests the on-disk mail cache: the folder list of an account, the message list of a folder and
 * the bodies of single messages. The tests write records through the cache functions, then read
 * them back or look at the files themselves. They pin the limits of 2000 summaries and 300 bodies
 * per folder, the treatment of missing and damaged files, and how far each removal reaches. The
 * helpers build records with fixed contents, so a stored record can be compared as a whole with a
 * freshly built one.
 */
#include "mail/folder_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mail/scratch_data.hpp"
#include "support/record_printer.hpp"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The result depends on nothing but the arguments, so a test can call this again to get the
// expected value of a stored summary.
MessageSummary summary(std::uint32_t uid, std::string folder = "INBOX") {
  MessageSummary s;
  s.accountId = "a1";
  s.folder = std::move(folder);
  s.uid = uid;
  s.subject = "message " + std::to_string(uid);
  s.date = "2026-01-01T00:00:00.000Z";
  return s;
}

// `count` summaries, newest (highest UID) first, UIDs count..1.
FolderCache cache_of(std::uint32_t count) {
  // hasMore is left at its default here; tests that need it set it themselves.
  FolderCache cache{.uidValidity = 7, .highestUid = count, .total = count};
  for (std::uint32_t uid = count; uid >= 1; --uid) cache.messages.push_back(summary(uid));
  return cache;
}

// The account is fixed to a1, so write_body_cache(detail(5)) is read back with a1, INBOX and 5.
MessageDetail detail(std::uint32_t uid, std::string folder = "INBOX") {
  MessageDetail d;
  d.accountId = "a1";
  d.folder = std::move(folder);
  d.uid = uid;
  d.subject = "message " + std::to_string(uid);
  d.text = "body";
  return d;
}

// Keeps the order of the list, so the ElementsAre checks also prove newest first.
std::vector<std::uint32_t> uids_of(const std::vector<MessageSummary>& messages) {
  std::vector<std::uint32_t> out;
  for (const auto& m : messages) out.push_back(m.uid);
  return out;
}

class FolderCacheTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test here gets a ScratchData of its
  // own.
  ScratchData data_;
};

TEST_F(FolderCacheTest, FilesLieBelowTheAccountAndFolderKeys) {
  const fs::path root = data_.path() / "cache" / "a1";
  EXPECT_EQ(folder_list_path("a1"), root / "folders.json");
  EXPECT_EQ(folder_cache_path("a1", "INBOX"), root / "folders" / "%49%4E%42%4F%58.json");
  // The slash becomes %2F, so a nested folder path stays a single directory below bodies.
  EXPECT_EQ(body_cache_file("a1", "a/b", 42), root / "bodies" / "a%2Fb" / "42.json");
  // INBOX and inbox are different folders with different files.
  EXPECT_NE(folder_cache_path("a1", "INBOX"), folder_cache_path("a1", "inbox"));
  EXPECT_NE(body_cache_dir("a1", "INBOX"), body_cache_dir("a1", "inbox"));
}

TEST_F(FolderCacheTest, WritingCutsTheListTo2000AndSetsHasMore) {
  FolderCache over = cache_of(2001);
  // The call changes its argument too: UIDs 2001..1 go in, UID 1 is cut off the end, and the
  // caller's list then ends at UID 2 with hasMore set. It therefore equals what is read back.
  write_folder_cache("a1", "INBOX", over);
  EXPECT_EQ(over.messages.size(), 2000u);
  EXPECT_TRUE(over.hasMore);
  EXPECT_EQ(over.messages.back().uid, 2u);
  auto read = read_folder_cache("a1", "INBOX");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, over);

  // Exactly at the limit nothing is cut, so hasMore stays false.
  FolderCache exact = cache_of(2000);
  write_folder_cache("a1", "other", exact);
  EXPECT_FALSE(exact.hasMore);
  EXPECT_FALSE(read_folder_cache("a1", "other")->hasMore);
}

// The file is written in pieces; its bytes are still exactly the record's
// text, for an empty list, a short one and one over many pieces.
TEST_F(FolderCacheTest, TheFileHoldsTheRecordsOwnText) {
  const auto file_text = [] {
    std::ifstream in(folder_cache_path("a1", "INBOX"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The long list mixes in quotes, which JSON must escape, and a two-byte ü, so that a piece
  // boundary falling at an awkward place would show.
  FolderCache many = cache_of(2000);
  many.hasMore = true;
  for (auto& m : many.messages) {
    m.subject = m.subject + " \"quoted\" J\xC3\xBCrgen " + std::string(40, 'x');
    m.to.push_back(Address{.name = "To", .address = "to@example.org"});
  }
  // Each record is copied, because write_folder_cache may modify the one it is given.
  for (FolderCache cache : {FolderCache{.uidValidity = 3, .total = 9}, cache_of(2), many}) {
    write_folder_cache("a1", "INBOX", cache);
    std::string expected;
    // Serialized after the write, so that a change the write made to the record is part of the
    // expected text.
    serialize_folder_cache(expected, cache);
    EXPECT_EQ(file_text(), expected) << cache.messages.size();
  }
}

TEST_F(FolderCacheTest, CachedPageIsTheListOrAnEmptyPage) {
  // A folder without a cache file still gives a page that carries the requested name and is marked
  // as coming from the cache.
  EXPECT_EQ(cached_page("a1", "never"), (MessagePage{.folder = "never", .fromCache = true}));
  FolderCache cache = cache_of(3);
  // The total is 10 with only three summaries listed, which shows that the page takes the stored
  // total and does not count messages.
  cache.total = 10;
  cache.hasMore = true;
  write_folder_cache("a1", "INBOX", cache);
  MessagePage page = cached_page("a1", "INBOX");
  EXPECT_EQ(page.folder, "INBOX");
  EXPECT_EQ(page.total, 10u);
  EXPECT_THAT(uids_of(page.messages), ElementsAre(3, 2, 1));
  EXPECT_TRUE(page.hasMore);
  EXPECT_TRUE(page.fromCache);
  // inbox in lower case is another folder, never listed.
  EXPECT_THAT(cached_page("a1", "inbox").messages, IsEmpty());
}

TEST_F(FolderCacheTest, AnUnreadableCacheFileIsAbsent) {
  fs::create_directories(folder_cache_path("a1", "INBOX").parent_path());
  std::ofstream(folder_cache_path("a1", "INBOX")) << "{not json";
  EXPECT_FALSE(read_folder_cache("a1", "INBOX"));
  EXPECT_EQ(cached_page("a1", "INBOX").total, 0u);
}

// A cache is rebuilt from the server: what did not parse is replaced,
// listing after listing, and no copy of it is ever kept.
TEST_F(FolderCacheTest, ADamagedCacheIsReplacedWithoutAKeptCopy) {
  struct Cache {
    const char* what;
    fs::path file;
    std::function<bool()> read;
    std::function<void()> rebuild;
  };
  // Each entry pairs a file with the read that must reject it when damaged and the write that must
  // replace it.
  const Cache caches[] = {
      {"the folder list", folder_list_path("a1"), [] { return !read_folder_list_cache("a1").empty(); },
       [] { write_folder_list_cache("a1", {{.path = "INBOX", .name = "INBOX", .delimiter = "/", .selectable = true}}); }},
      {"a folder's list", folder_cache_path("a1", "INBOX"), [] { return read_folder_cache("a1", "INBOX").has_value(); },
       [] {
         FolderCache cache = cache_of(3);
         write_folder_cache("a1", "INBOX", cache);
       }},
      {"a message's body", body_cache_file("a1", "INBOX", 7), [] { return read_body_cache("a1", "INBOX", 7).has_value(); },
       [] { write_body_cache(detail(7)); }},
  };
  for (const auto& cache : caches) {
    SCOPED_TRACE(cache.what);
    // From the second round on, the damage hits a file that was just rebuilt, so repeated failures
    // are covered too.
    for (int listing = 0; listing < 10; ++listing) {
      fs::create_directories(cache.file.parent_path());
      // The damaged text is written next to the cache file and renamed over it, which swaps the
      // whole file in one step.
      const fs::path damaged = cache.file.parent_path() / "damaged";
      std::ofstream(damaged) << "{\"cut\":";
      fs::rename(damaged, cache.file);
      // What the failed read prints to stderr is captured and thrown away to keep the test output
      // readable.
      testing::internal::CaptureStderr();
      EXPECT_FALSE(cache.read());
      cache.rebuild();
      testing::internal::GetCapturedStderr();
      EXPECT_TRUE(cache.read());
    }
  }
  std::vector<std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(data_.path())) {
    if (entry.path().filename().native().find(".unreadable-") != std::string::npos) kept.push_back(entry.path());
  }
  EXPECT_THAT(kept, IsEmpty());
}

TEST_F(FolderCacheTest, SetCachedFlagChangesOnlyTheNamedFieldOfTheListedUids) {
  struct Case {
    const char* flag;
    bool value;
    // A pointer to member lets one loop check a different bool of the summary for each flag.
    bool MessageSummary::*field;
  };
  // Both \Answered and $Forwarded are kept in the answered field.
  const Case cases[] = {{"\\Seen", true, &MessageSummary::seen},
                        {"\\Flagged", true, &MessageSummary::flagged},
                        {"\\Answered", true, &MessageSummary::answered},
                        {"$Forwarded", true, &MessageSummary::answered}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    FolderCache cache = cache_of(3);
    write_folder_cache("a1", "INBOX", cache);
    // UID 99 is not in the list and must be passed over without effect; UID 2 is listed but not
    // named, so it must stay unset.
    set_cached_flag("a1", "INBOX", {1, 3, 99}, c.flag, c.value);
    auto read = read_folder_cache("a1", "INBOX");
    ASSERT_TRUE(read);
    for (const auto& m : read->messages) {
      EXPECT_EQ(m.*c.field, m.uid != 2) << m.uid;
      MessageSummary plain = m;
      // With the one expected field cleared, the summary must equal a fresh one, which proves that
      // no other field was touched.
      plain.*c.field = false;
      EXPECT_EQ(plain, summary(m.uid));
    }
  }
  // Seen can be taken back.
  set_cached_flag("a1", "INBOX", {1}, "\\Seen", true);
  set_cached_flag("a1", "INBOX", {1}, "\\Seen", false);
  // The list runs from the newest to the oldest, so back() is UID 1.
  EXPECT_FALSE(read_folder_cache("a1", "INBOX")->messages.back().seen);
}

TEST_F(FolderCacheTest, SetCachedFlagCreatesNoFile) {
  // No list was written before, and setting a flag must not create one: it would look like a
  // cached folder without messages.
  set_cached_flag("a1", "INBOX", {1}, "\\Seen", true);
  EXPECT_FALSE(fs::exists(folder_cache_path("a1", "INBOX")));
}

TEST_F(FolderCacheTest, RemoveCachedMessagesDropsSummariesAndBodiesButKeepsTotal) {
  FolderCache cache = cache_of(4);
  // 40 messages in total but only four listed: the removal shortens the list to UIDs 4 and 1 and
  // leaves total and hasMore alone.
  cache.total = 40;
  cache.hasMore = true;
  write_folder_cache("a1", "INBOX", cache);
  write_body_cache(detail(2));
  write_body_cache(detail(3));
  remove_cached_messages("a1", "INBOX", {2, 3});
  auto read = read_folder_cache("a1", "INBOX");
  ASSERT_TRUE(read);
  EXPECT_THAT(uids_of(read->messages), ElementsAre(4, 1));
  EXPECT_EQ(read->total, 40u);
  EXPECT_TRUE(read->hasMore);
  EXPECT_FALSE(read_body_cache("a1", "INBOX", 2));
  EXPECT_FALSE(fs::exists(body_cache_file("a1", "INBOX", 3)));
}

TEST_F(FolderCacheTest, RemoveCachedMessagesWithoutAListStillDeletesBodies) {
  // Only a body is stored, so the removal has to work without a list and must not write one.
  write_body_cache(detail(5));
  ASSERT_TRUE(read_body_cache("a1", "INBOX", 5));
  remove_cached_messages("a1", "INBOX", {5});
  EXPECT_FALSE(read_body_cache("a1", "INBOX", 5));
  EXPECT_FALSE(fs::exists(folder_cache_path("a1", "INBOX")));
}

TEST_F(FolderCacheTest, ConcurrentFlagChangesAndRemovalsLoseNothing) {
  // Each flag change or removal has to read the list, alter it and write it back. If two calls
  // overlapped, the later write would undo the earlier one, and a flag would be missing or a
  // removed message would return.
  FolderCache cache = cache_of(60);
  write_folder_cache("a1", "INBOX", cache);
  std::vector<std::thread> workers;
  // Each flagger marks its own ten UIDs one by one while the remover takes
  // the UIDs above 40 away one by one.
  for (std::uint32_t t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. Thread 0 marks
    // UIDs 1..10 and thread 3 marks 31..40.
    workers.emplace_back([t] {
      for (std::uint32_t uid = t * 10 + 1; uid <= t * 10 + 10; ++uid) set_cached_flag("a1", "INBOX", {uid}, "\\Seen", true);
    });
  }
  workers.emplace_back([] {
    for (std::uint32_t uid = 41; uid <= 60; ++uid) remove_cached_messages("a1", "INBOX", {uid});
  });
  for (auto& w : workers) w.join();
  auto read = read_folder_cache("a1", "INBOX");
  ASSERT_TRUE(read);
  // Of 60 messages the remover takes 41..60, so 40 remain, and the flaggers have covered exactly
  // those.
  ASSERT_EQ(read->messages.size(), 40u);
  for (const auto& m : read->messages) EXPECT_TRUE(m.seen) << m.uid;
}

TEST_F(FolderCacheTest, BodiesArePrunedTo300ByLastWriteTime) {
  // An hour back, so the body written later by the test is clearly the newest. UID 300 gets a time
  // 300 seconds before this base and UID 1 one second before it.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // UIDs 1..300 written long ago, uid 1 the newest of them and uid 300 the oldest.
  fs::create_directories(body_cache_dir("a1", "INBOX"));
  for (std::uint32_t uid = 1; uid <= 300; ++uid) {
    std::ofstream(body_cache_file("a1", "INBOX", uid)) << "{}";
    // The times run against the UIDs on purpose: pruning by lowest UID would drop UID 1, pruning
    // by time drops UID 300.
    fs::last_write_time(body_cache_file("a1", "INBOX", uid), base - std::chrono::seconds(uid));
  }
  // Other files of the folder are not counted.
  std::ofstream(body_cache_dir("a1", "INBOX") / "notes.txt") << "x";
  EXPECT_TRUE(fs::exists(body_cache_file("a1", "INBOX", 300)));

  // This is the 301st body, so the write must push out exactly one file, the oldest; notes.txt
  // does not count towards the limit and survives.
  write_body_cache(detail(301));
  EXPECT_FALSE(fs::exists(body_cache_file("a1", "INBOX", 300)));
  EXPECT_TRUE(fs::exists(body_cache_file("a1", "INBOX", 299)));
  EXPECT_TRUE(fs::exists(body_cache_file("a1", "INBOX", 301)));
  EXPECT_TRUE(fs::exists(body_cache_dir("a1", "INBOX") / "notes.txt"));
  auto read = read_body_cache("a1", "INBOX", 301);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, detail(301));
}

TEST_F(FolderCacheTest, RemovingAFolderTakesItsListAndBodiesOnly) {
  FolderCache cache = cache_of(2);
  write_folder_cache("a1", "INBOX", cache);
  // The two folders differ only in case, so the removal of INBOX must leave the list and body of
  // inbox in place.
  write_folder_cache("a1", "inbox", cache);
  write_body_cache(detail(1, "INBOX"));
  write_body_cache(detail(1, "inbox"));
  remove_folder_cache("a1", "INBOX");
  EXPECT_FALSE(read_folder_cache("a1", "INBOX"));
  EXPECT_FALSE(fs::exists(body_cache_dir("a1", "INBOX")));
  EXPECT_TRUE(read_folder_cache("a1", "inbox"));
  EXPECT_TRUE(read_body_cache("a1", "inbox", 1));
}

TEST_F(FolderCacheTest, AnEmptyFolderPathNeverTakesTheOtherFoldersBodies) {
  write_body_cache(detail(1, "INBOX"));
  // An empty folder name would make the body directory the shared bodies directory itself, and
  // deleting that would take the bodies of INBOX along.
  remove_folder_cache("a1", "");
  EXPECT_TRUE(read_body_cache("a1", "INBOX", 1));
}

TEST_F(FolderCacheTest, RemovingAnAccountTakesItsTreeAndRefusesAnEmptyId) {
  FolderCache cache = cache_of(1);
  write_folder_cache("a1", "INBOX", cache);
  write_folder_cache("a2", "INBOX", cache);
  write_folder_list_cache("a1", {Folder{.path = "INBOX", .name = "INBOX", .selectable = true}});

  // An empty id would point at the cache directory that holds the trees of all accounts, so the
  // call must do nothing.
  remove_account_cache("");
  EXPECT_TRUE(fs::exists(data_.path() / "cache" / "a1"));
  EXPECT_TRUE(fs::exists(data_.path() / "cache" / "a2"));

  // With a real id the whole a1 directory goes, including its folder list, while a2 keeps its own.
  remove_account_cache("a1");
  EXPECT_FALSE(fs::exists(data_.path() / "cache" / "a1"));
  EXPECT_TRUE(read_folder_cache("a2", "INBOX"));
}

TEST_F(FolderCacheTest, FolderListRoundTripsAndIsEmptyWithoutAFile) {
  EXPECT_THAT(read_folder_list_cache("a1"), IsEmpty());
  // The second folder sets neither specialUse nor unseen, so the round trip also covers fields
  // left at their defaults.
  const std::vector<Folder> folders{
      {.path = "INBOX", .name = "INBOX", .delimiter = "/", .specialUse = SpecialUse::inbox, .unseen = 3,
       .selectable = true},
      {.path = "Archiv/2024", .name = "2024", .delimiter = "/", .selectable = false}};
  write_folder_list_cache("a1", folders);
  EXPECT_EQ(read_folder_list_cache("a1"), folders);
}

}  // namespace
}  // namespace tw::test
