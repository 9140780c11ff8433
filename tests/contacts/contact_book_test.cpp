/*
 * Exercises a contact book that learns addresses from recorded mail and ranks them as suggestions.
 * The book is read from contacts.json at its first use and then lives in memory; recording changes
 * that copy and saves it whole, while suggesting scores it against a query. Many tests therefore
 * prepare the file before touching the book, and compare memory and disk separately. Failures to
 * read, parse or write each have their own rule about what is kept and what is logged.
 */
#include "contacts/contact_book.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/data_dir.hpp"
#include "store/store_fixture.hpp"
#include "support/record_printer.hpp"

namespace tw {
namespace {

using namespace tw::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Times are in milliseconds: 24 * 60 * 60 * 1000 = 86,400,000.
constexpr std::int64_t DAY = 86'400'000;
constexpr std::int64_t NOW = 1'700'000'000'000;
constexpr std::uint32_t MAX_COUNT = std::numeric_limits<std::uint32_t>::max();

std::string contacts_json(const ContactMap& contacts) {
  std::string json;
  serialize_contact_map(json, contacts);
  return json;
}

// A missing file and one that does not parse both give nullopt, so a test that needs to tell them
// apart has to look at the file itself.
std::optional<ContactMap> stored_contacts(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  auto parsed = parse_contact_map(read_text(file));
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// Keeps the order of the suggestions, which lets the ranking tests compare plain lists.
std::vector<std::string> addresses(const std::vector<Contact>& contacts) {
  std::vector<std::string> out;
  for (const auto& contact : contacts) out.push_back(contact.address);
  return out;
}

// A book on a scratch data directory with a clock the test sets.
class ContactBookTest : public ::testing::Test {
 protected:
  // Takes effect on a book only before its first use, since a loaded book does not look at the
  // file again.
  void start_with(const ContactMap& contacts) { write_text(file_, contacts_json(contacts)); }

  ScratchDir scratch_;
  // Declared after the scratch folder whose path it takes and before the book, so the override is
  // in place when the book is built and is undone after the book is gone.
  DataDirOverride data_dir_{scratch_.path()};
  fs::path file_ = scratch_ / "contacts.json";
  std::int64_t now_ = NOW;
  // The clock reads now_ through this at each call, so a test can move time without building
  // another book.
  ContactBook book_{[this] { return now_; }};
};

TEST_F(ContactBookTest, RecordingRules) {
  // Count 1 and a last use one day back, so an update shows in both fields: recording with weight
  // 1 must give count 2 and NOW.
  const Contact jane{"Jane", "jane@x.de", 1, NOW - DAY};
  struct Case {
    const char* what;
    ContactMap before;
    std::vector<ContactEntry> entries;
    std::uint32_t weight;
    std::vector<std::string> excluded;
    ContactMap after;
  };
  // The weight is added once per entry, not per call: two entries for jane with weight 1 take her
  // count from 1 to 3. In the saturating case, MAX_COUNT - 1 plus 3 would wrap round to 1 in 32
  // bits, so the count has to stop at MAX_COUNT. Entries without an at sign, from automated
  // senders or on the excluded list leave no contact behind.
  const Case cases[] = {
      {"trimmed and lower-cased",
       {},
       {{"  Jane.Doe@Example.COM\t", std::nullopt}, {"\u00A0\u00C4RGER@M\u00DCNCHEN.DE\u3000", std::nullopt}},
       3,
       {},
       {{"jane.doe@example.com", {std::nullopt, "jane.doe@example.com", 3, NOW}},
        {"\u00E4rger@m\u00FCnchen.de", {std::nullopt, "\u00E4rger@m\u00FCnchen.de", 3, NOW}}}},
      {"other letter case updates the same contact",
       {{"jane@x.de", jane}},
       {{"JANE@X.DE", std::nullopt}},
       1,
       {},
       {{"jane@x.de", {"Jane", "jane@x.de", 2, NOW}}}},
      {"no @", {}, {{"jane.x.de", std::nullopt}, {"", std::nullopt}}, 3, {}, {}},
      {"automated senders in any case, but only as a prefix",
       {},
       {{"NoReply@x.de", std::nullopt},
        {"no-reply@x.de", std::nullopt},
        {" POSTMASTER@x.de", std::nullopt},
        {"Mailer-Daemon@x.de", std::nullopt},
        {"bounces+123@x.de", std::nullopt},
        {"info-noreply@x.de", std::nullopt}},
       1,
       {},
       {{"info-noreply@x.de", {std::nullopt, "info-noreply@x.de", 1, NOW}}}},
      {"own addresses in other ASCII case",
       {},
       {{"Me@Example.com", "Me"}, {"alias@example.com", std::nullopt}, {"friend@example.com", std::nullopt}},
       3,
       {"ME@example.COM", "Alias@Example.Com"},
       {{"friend@example.com", {std::nullopt, "friend@example.com", 3, NOW}}}},
      {"name kept without a name or with a blank one",
       {{"jane@x.de", jane}},
       {{"jane@x.de", std::nullopt}, {"jane@x.de", " \t\u3000"}},
       1,
       {},
       {{"jane@x.de", {"Jane", "jane@x.de", 3, NOW}}}},
      {"name replaced, trimmed, not lower-cased",
       {{"jane@x.de", jane}},
       {{"jane@x.de", "  Jane DOE \n"}},
       1,
       {},
       {{"jane@x.de", {"Jane DOE", "jane@x.de", 2, NOW}}}},
      {"count saturates",
       {{"a@x.de", {std::nullopt, "a@x.de", MAX_COUNT - 1, 0}},
        {"b@x.de", {std::nullopt, "b@x.de", MAX_COUNT, 0}}},
       {{"a@x.de", std::nullopt}, {"b@x.de", std::nullopt}},
       3,
       {},
       {{"a@x.de", {std::nullopt, "a@x.de", MAX_COUNT, NOW}},
        {"b@x.de", {std::nullopt, "b@x.de", MAX_COUNT, NOW}}}},
      {"lastUsed never goes back",
       {{"later@x.de", {std::nullopt, "later@x.de", 1, NOW + DAY}}},
       {{"later@x.de", std::nullopt}},
       1,
       {},
       {{"later@x.de", {std::nullopt, "later@x.de", 2, NOW + DAY}}}},
  };
  for (const auto& c : cases) {
    start_with(c.before);
    // Each case needs its own book because the fixture's would keep the contacts loaded for the
    // case before.
    ContactBook book([] { return NOW; });
    book.record(c.entries, c.weight, c.excluded);
    EXPECT_EQ(stored_contacts(file_), c.after) << c.what;
  }
}

TEST_F(ContactBookTest, RecordingWritesTheWholeBookOncePerCall) {
  book_.record({}, 3, {});
  EXPECT_FALSE(fs::exists(file_)) << "no entries: not even created";

  // A call whose entries are all turned away still saves, unlike a call with no entries; that is
  // why the file now exists and holds an empty object.
  book_.record({{"no-address", std::nullopt}}, 3, {});
  EXPECT_EQ(read_text(file_), "{}");

  // The entries are given as b then a but stored in key order, and a missing name is left out
  // instead of being written as null.
  book_.record({{"b@x.de", "B"}, {"a@x.de", std::nullopt}}, 3, {});
  EXPECT_EQ(read_text(file_),
            "{\"a@x.de\":{\"address\":\"a@x.de\",\"count\":3,\"lastUsed\":1700000000000},"
            "\"b@x.de\":{\"name\":\"B\",\"address\":\"b@x.de\",\"count\":3,\"lastUsed\":1700000000000}}");
  // No temporary file may remain beside the book after a save.
  EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"contacts.json"});
}

TEST_F(ContactBookTest, LoadedOnceAndNeverReloaded) {
  start_with({{"jane@x.de", {"Jane", "jane@x.de", 1, NOW}}});
  EXPECT_EQ(addresses(book_.suggest("jane")), std::vector<std::string>{"jane@x.de"});
  // Empties the file behind the book's back; the suggestion below must still come from memory.
  start_with({});
  EXPECT_EQ(addresses(book_.suggest("jane")), std::vector<std::string>{"jane@x.de"});
  // The next recording writes the book in memory over the outside change.
  book_.record({{"max@x.de", std::nullopt}}, 1, {});
  // Two contacts: jane, who survives only in memory, and the newly recorded max.
  EXPECT_EQ(stored_contacts(file_)->size(), 2u);
}

TEST_F(ContactBookTest, UnparsableFileStartsAnEmptyBookWithoutLosingIt) {
  // The JSON itself is well formed, but a count of -1 does not fit the unsigned field, so the
  // whole file is refused rather than this one contact.
  const std::string broken = R"({"jane@x.de":{"address":"jane@x.de","count":-1,"lastUsed":0}})";
  write_text(file_, broken);
  CaptureStderr();
  EXPECT_TRUE(book_.suggest("jane").empty());
  const std::string log = GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("[store] " + file_.string() + ": ")) << log;

  // Captures again only to keep the output of this step out of the test log; the text is thrown
  // away.
  CaptureStderr();
  book_.record({{"max@x.de", std::nullopt}}, 1, {});
  GetCapturedStderr();
  // The one contact is max. Jane was in the damaged file and was not carried over.
  EXPECT_EQ(stored_contacts(file_)->size(), 1u);
  // The store keeps the damaged file aside before the first replacement.
  bool kept = false;
  for (const auto& name : names_in(scratch_.path())) {
    // The kept copy has a varying suffix, so it is found by its prefix and identified by its
    // content.
    if (name.starts_with("contacts.json.unreadable-")) kept = read_text(scratch_ / name) == broken;
  }
  EXPECT_TRUE(kept);
}

TEST_F(ContactBookTest, ABookThatCouldNotBeReadIsReadAgainNotReplaced) {
  start_with({{"jane@x.de", {"Jane", "jane@x.de", 4, NOW - DAY}}});
  CaptureStderr();
  {
    // contacts.json cannot be opened at the first use, nor at the next.
    OpenFileLimit limit;
    EXPECT_TRUE(book_.suggest("jane").empty());
    // Recording while the stored book is still unread must not save: the book in memory would hold
    // max alone and would overwrite jane.
    book_.record({{"max@x.de", std::nullopt}}, 1, {});
  }
  // Exactly one line for two failed attempts, so the second failure is not logged again.
  EXPECT_EQ(GetCapturedStderr(), "[contacts] Too many open files (os error 24)\n");
  // Still the one contact from before, which shows that the recording under the limit did not
  // reach the disk.
  EXPECT_EQ(stored_contacts(file_)->size(), 1u);

  // Once it can be read, the book is the stored one and grows from there.
  EXPECT_EQ(addresses(book_.suggest("jane")), std::vector<std::string>{"jane@x.de"});
  book_.record({{"max@x.de", std::nullopt}}, 1, {});
  const auto stored = stored_contacts(file_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2u);
  // The count of 4 proves that jane came from the file; a contact learned anew would have started
  // lower.
  EXPECT_EQ(stored->at("jane@x.de").count, 4u);
}

TEST_F(ContactBookTest, SavesRunElsewhereLeaveTheLatestBookWhateverOrderTheyRunIn) {
  std::vector<std::function<void()>> saves;
  // The second argument receives each save as a job instead of running it. Collecting the jobs
  // here lets the test choose when and in what order they run.
  ContactBook book([this] { return now_; }, [&saves](std::function<void()> save) { saves.push_back(std::move(save)); });
  book.record({{"jane@x.de", "Jane"}}, 1, {});
  book.record({{"max@x.de", std::nullopt}}, 1, {});
  // Suggestions see each change at once, the disk once a save has run.
  EXPECT_EQ(addresses(book.suggest("max")), std::vector<std::string>{"max@x.de"});
  EXPECT_FALSE(fs::exists(file_));
  ASSERT_EQ(saves.size(), 2u);

  // The newer save runs first and has to write both contacts, not just the change it was queued
  // for.
  saves[1]();
  EXPECT_EQ(stored_contacts(file_)->size(), 2u);
  // The first change's save, run last, never puts the older book back.
  saves[0]();
  EXPECT_EQ(stored_contacts(file_)->size(), 2u);
}

TEST(ContactBook, FailedWriteIsLoggedAndTheChangeKept) {
  ScratchDir scratch;
  // A regular file stands where a parent folder is needed, so creating the data folder below it
  // fails with "Not a directory".
  write_text(scratch / "not-a-folder", "x");
  DataDirOverride data_dir(scratch / "not-a-folder" / "data");
  ContactBook book([] { return NOW; });
  CaptureStderr();
  book.record({{"jane@x.de", "Jane"}}, 3, {});
  EXPECT_EQ(GetCapturedStderr(), "[contacts] Not a directory (os error 20)\n");
  // The contact remains usable in memory although nothing reached the disk.
  EXPECT_EQ(book.suggest("jane"), (std::vector<Contact>{{"Jane", "jane@x.de", 3, NOW}}));
}

TEST(ScoreContact, ExactScores) {
  const double MAX = std::numeric_limits<double>::max();
  struct Case {
    const char* what;
    Contact contact;
    std::string_view query;
    std::int64_t now;
    std::optional<double> score;
  };
  // The expected numbers fit a sum: 3000 for a prefix, 2000 for the start of a word or 1000 for a
  // match elsewhere, plus 10 * log2(count + 1), plus 10 halved for every 30 days since the last
  // use. Count 3 used 30 days ago gives 3000 + 20 + 5 = 3025; count 1 used 60 days ago gives 3000
  // + 10 + 2.5 = 3012.5. The largest count adds 320, too little to lift a contact into the next
  // class. The case with the oldest time also covers an age too large for a signed 64-bit
  // difference.
  const Case cases[] = {
      {"address prefix, count 3, 30 days ago",
       {std::nullopt, "jane@x.de", 3, NOW - 30 * DAY},
       "ja",
       NOW,
       3025},
      {"address prefix, count 0, used now", {std::nullopt, "jane@x.de", 0, NOW}, "ja", NOW, 3010},
      {"used in the future counts as now", {std::nullopt, "jane@x.de", 0, NOW + DAY}, "ja", NOW, 3010},
      {"60 days ago, count 1", {std::nullopt, "jane@x.de", 1, NOW - 60 * DAY}, "jane@x.de", NOW, 3012.5},
      {"largest count", {std::nullopt, "jane@x.de", MAX_COUNT, NOW}, "j", NOW, 3330},
      {"oldest time at the latest now",
       {std::nullopt, "jane@x.de", 0, std::numeric_limits<std::int64_t>::min()},
       "j",
       std::numeric_limits<std::int64_t>::max(),
       3000},
      {"name prefix, any case", {"MARIA Schmidt", "ms@x.de", 0, NOW}, "maria s", NOW, 3010},
      {"name word", {"Anna-Maria O'Neil", "am@x.de", 0, NOW}, "neil", NOW, 2010},
      {"name word after white space", {"Dr. Jane", "jd@x.de", 0, NOW}, "jane", NOW, 2010},
      {"address piece", {std::nullopt, "jane.doe+news@x.de", 0, NOW}, "news", NOW, 2010},
      {"address piece after the at sign", {std::nullopt, "jane@example.org", 0, NOW}, "exa", NOW, 2010},
      {"a query across a separator is no word match",
       {"x anna maria", "xm@x.de", 0, NOW},
       "anna m",
       NOW,
       1010},
      {"address contains", {std::nullopt, "jadoe@x.de", 0, NOW}, "doe", NOW, 1010},
      {"name contains", {"Johanna", "j@x.de", 0, NOW}, "hann", NOW, 1010},
      {"address used as stored", {std::nullopt, "Jane@X.de", 0, NOW}, "jane", NOW, std::nullopt},
      {"no match", {"Jane", "jane@x.de", 9, NOW}, "max", NOW, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_contact(c.query, c.now, c.contact), c.score) << c.what;
  }
  EXPECT_LT(*score_contact("j", NOW, {std::nullopt, "jane@x.de", MAX_COUNT, NOW}), MAX);
}

TEST_F(ContactBookTest, SuggestionsRankedBestFirst) {
  // By the scores checked above, the two equal contacts reach 3030, the older one 3025, the name
  // word about 2000 and the contained match 1330. Two keys are deliberately crossed with their
  // addresses, so a tie broken by key would show up as a swapped order.
  start_with({
      // contains only, however often and recently used
      {"xmaria@x.de", {std::nullopt, "xmaria@x.de", MAX_COUNT, NOW}},
      // name word, never used
      {"s@x.de", {"Anna Maria", "s@x.de", 0, 0}},
      // address prefix, equal scores: by address, not by key
      {"maria.a@x.de", {std::nullopt, "maria.b@x.de", 3, NOW}},
      {"maria.b@x.de", {"Zoe", "maria.a@x.de", 3, NOW}},
      // address prefix, used 30 days ago
      {"maria@old.de", {std::nullopt, "maria@old.de", 3, NOW - 30 * DAY}},
      {"jane@x.de", {"Jane", "jane@x.de", 50, NOW}},
  });
  EXPECT_EQ(
      addresses(book_.suggest("  MARIA ")),
      (std::vector<std::string>{"maria.a@x.de", "maria.b@x.de", "maria@old.de", "s@x.de", "xmaria@x.de"}));
}

TEST_F(ContactBookTest, SuggestionsAreLimitedAndNeedAQuery) {
  ContactMap many;
  // Twelve contacts with counts 0 for a up to 11 for l and otherwise equal scores. Eight are
  // returned, so the list runs from l down to e and the four least used fall away.
  for (char c = 'a'; c <= 'l'; ++c) {
    const std::string address = std::string(1, c) + "@team.de";
    many[address] = {std::nullopt, address, static_cast<std::uint32_t>(c - 'a'), NOW};
  }
  start_with(many);
  EXPECT_EQ(addresses(book_.suggest("team")),
            (std::vector<std::string>{"l@team.de", "k@team.de", "j@team.de", "i@team.de", "h@team.de",
                                      "g@team.de", "f@team.de", "e@team.de"}));
  EXPECT_TRUE(book_.suggest("").empty());
  // The query is trimmed of Unicode white space first; otherwise the ideographic space would count
  // as something to search for.
  EXPECT_TRUE(book_.suggest(" \t\u3000").empty());
  EXPECT_TRUE(book_.suggest("nobody").empty());
}

TEST_F(ContactBookTest, SuggestionsAreCopies) {
  start_with({{"jane@x.de", {"Jane", "jane@x.de", 1, NOW}}});
  auto first = book_.suggest("jane");
  ASSERT_EQ(first.size(), 1u);
  // Changes the returned contact; the next suggestion must still show the stored count of 1.
  first[0].count = 99;
  EXPECT_EQ(book_.suggest("jane")[0].count, 1u);
}

}  // namespace
}  // namespace tw
