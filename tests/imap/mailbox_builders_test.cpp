// Builders of command arguments and readers of SEARCH and FETCH responses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imap/fetch.hpp"
#include "imap/mailbox.hpp"

namespace tw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Throws instead of using an ASSERT, because those macros cannot be used in a function that
// returns a value. GoogleTest reports the exception as a failure of the running test, with the
// bytes that did not parse.
ImapResponse response(const std::string& bytes) {
  auto parsed = parse_response(bytes);
  if (!parsed) throw std::runtime_error("not a response: " + bytes);
  return std::move(*parsed);
}

TEST(MailboxArgument, InboxInAnyCaseIsTheBareWordOthersAreEncodedStrings) {
  struct Case {
    const char* name;
    std::string expected_tail;
  };
  // A name that is not exactly INBOX, whatever its case, gets quotes, with inner quotes escaped by
  // a backslash. Letters outside ASCII go out as modified UTF-7: ü is U+00FC, whose bits 00000000
  // 11111100, padded to 18, give the base64 digits A, P, w and so "&APw-". A plain ampersand must
  // become "&-", or it would open such a sequence.
  const Case cases[] = {
      {"inbox", "SELECT INBOX"},
      {"Inbox", "SELECT INBOX"},
      {"iNbOX", "SELECT INBOX"},
      {"INBOX/Sub", "SELECT \"INBOX/Sub\""},
      {"inbox2", "SELECT \"inbox2\""},
      {"Entw\xc3\xbcrfe", "SELECT \"Entw&APw-rfe\""},
      {"A&B", "SELECT \"A&-B\""},
      {"Say \"hi\"", R"(SELECT "Say \"hi\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImapCommand command;
    command.add("SELECT ");
    mailbox_argument(command, c.name);
    // The finished argument has to sit in tail, right after the text added before it. Even the
    // name with a non-ASCII letter adds no entry to parts.
    EXPECT_THAT(command.parts, IsEmpty());
    EXPECT_EQ(command.tail, c.expected_tail);
  }
}

TEST(UidSetText, SortsDropsDuplicatesAndJoinsRuns) {
  struct Case {
    std::vector<std::uint32_t> uids;
    std::string text;
  };
  // The input is sorted before runs are looked for: 12, 5, 3, 4, 10, 10 becomes 3, 4, 5, 10, 10,
  // 12, so 3 to 5 join and the second 10 falls away. The cases at 4294967295 guard the end of the
  // 32-bit range, where adding one to find a neighbour would wrap to 0.
  const Case cases[] = {
      {{}, ""},
      {{4294967295u}, "4294967295"},
      {{1, 2, 3}, "1:3"},
      {{12, 5, 3, 4, 10, 10}, "3:5,10,12"},
      {{7, 7, 7}, "7"},
      {{4294967294u, 4294967295u, 1}, "1,4294967294:4294967295"},
      {{9, 1, 3}, "1,3,9"},
  };
  for (const auto& c : cases) EXPECT_EQ(uid_set_text(c.uids), c.text) << testing::PrintToString(c.uids);
}

TEST(ValueAsNumber, OnlyPlainUnsignedDecimals) {
  struct Case {
    ImapValue value;
    std::optional<std::uint64_t> number;
  };
  // One leading plus and leading zeros are accepted, in atoms and strings alike.
  // 18446744073709551615 is the largest 64-bit value; one more must give nothing, not a wrapped 0.
  const Case cases[] = {
      {ImapValue::Atom{"12"}, 12},
      {ImapValue::Atom{"+12"}, 12},
      {ImapValue::Str{"007"}, 7},
      {ImapValue::Atom{"18446744073709551615"}, 18446744073709551615ull},
      {ImapValue::Atom{"18446744073709551616"}, std::nullopt},
      {ImapValue::Atom{"-1"}, std::nullopt},
      {ImapValue::Str{""}, std::nullopt},
      {ImapValue::Atom{"+"}, std::nullopt},
      {ImapValue::Atom{"++1"}, std::nullopt},
      {ImapValue::Str{"1 2"}, std::nullopt},
      {ImapValue::Atom{"12x"}, std::nullopt},
      {ImapValue::Nil{}, std::nullopt},
      {ImapValue::List{{ImapValue::Atom{"1"}}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(value_as_number(c.value), c.number) << debug_form(c.value);
}

TEST(CollectSearchNumbers, KeepsOrderAndSkipsWhatIsNoUid) {
  const std::vector<ImapResponse> responses = {
      response("* SEARCH 7 3 x 4294967296 4294967295\r\n"),
      response("* 3 EXISTS\r\n"),
      response("* SEARCH\r\n"),
      response("* ESEARCH 9\r\n"),
      response("* search 3\r\n"),
  };
  // Numbers from all the SEARCH lines are joined in order of arrival, and the second 3 stays.
  // 4294967296 is one past 32 bits and is dropped like the x, without ending its line. The
  // lower-case "search" counts because the parser upper-cases data names; ESEARCH is another name.
  EXPECT_THAT(collect_search_numbers(responses), ElementsAre(7u, 3u, 4294967295u, 3u));
}

// What a FETCH response yields: nothing, or the record's fields.
struct FetchCase {
  const char* name;
  std::string bytes;
  // Empty means that no record at all may come out. The remaining fields are then not looked at.
  std::optional<std::uint32_t> uid;
  FlagSet flags = {};
  std::uint64_t size = 0;
  std::optional<std::string> date = std::nullopt;
  std::optional<std::string> body = std::nullopt;
  bool has_structure = false;
};

TEST(ParseFetchItem, ReadsTheItemsThatAreKept) {
  // The UID decides whether there is a record: missing, 0, past 32 bits or not a number, it yields
  // none. A NIL or a list where an item name belongs discards the response too, even after a good
  // UID. Bad values of other items leave their field at its default, as with RFC822.SIZE x.
  const FetchCase cases[] = {
      {"no UID", "* 3 FETCH (FLAGS (\\Seen))\r\n", std::nullopt},
      {"UID 0", "* 4 FETCH (UID 0 FLAGS ())\r\n", std::nullopt},
      {"UID past 32 bits", "* 5 FETCH (UID 4294967296)\r\n", std::nullopt},
      {"UID not a number", "* 5 FETCH (UID x)\r\n", std::nullopt},
      {"largest UID", "* 5 FETCH (UID 4294967295)\r\n", 4294967295u},
      {"not a FETCH", "* 5 EXPUNGE\r\n", std::nullopt},
      {"FETCH without a list", "* 5 FETCH UID 9\r\n", std::nullopt},
      {"NIL in a name position", "* 5 FETCH (UID 9 NIL 1)\r\n", std::nullopt},
      {"list in a name position", "* 5 FETCH (UID 9 (A) 1)\r\n", std::nullopt},
      {"FLAGS NIL and a size that is no number", "* 6 FETCH (UID 9 FLAGS NIL RFC822.SIZE x)\r\n", 9u},
      {"flags lower-cased, duplicates collapse", "* 7 FETCH (UID 9 FLAGS (\\Seen \\SEEN $Junk))\r\n", 9u,
       {"\\seen", "$junk"}},
      {"names in any case, values kept",
       "* 1 FETCH (uid 10 rfc822.size 2048 internaldate \"01-Jan-2024 10:00:00 +0000\" "
       "bodystructure (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 3 1))\r\n",
       10u, {}, 2048, "01-Jan-2024 10:00:00 +0000", std::nullopt, true},
      {"INTERNALDATE NIL", "* 1 FETCH (UID 10 INTERNALDATE NIL)\r\n", 10u},
      {"UID after the body", "* 1 FETCH (BODY[] {3}\r\nabc UID 11)\r\n", 11u, {}, 0, std::nullopt, "abc"},
      {"later NIL body clears the earlier one", "* 8 FETCH (UID 10 BODY[] {3}\r\nabc BODY[HEADER] NIL)\r\n", 10u},
      {"later body wins", "* 8 FETCH (UID 10 BODY[HEADER] NIL BODY[] {3}\r\nabc)\r\n", 10u, {}, 0, std::nullopt,
       "abc"},
      {"quoted body and section with fields",
       "* 8 FETCH (UID 10 BODY[HEADER.FIELDS (DATE FROM)] \"Date: x\")\r\n", 10u, {}, 0, std::nullopt, "Date: x"},
      {"BODY without section is no body", "* 8 FETCH (UID 10 BODY (\"TEXT\" \"PLAIN\"))\r\n", 10u},
      {"odd last element ignored", "* 9 FETCH (UID 12 FLAGS (\\Draft) RFC822.SIZE)\r\n", 12u, {"\\draft"}},
      {"invalid UTF-8 in a flag", "* 9 FETCH (UID 12 FLAGS (\"a\xff\"))\r\n", 12u, {"a\xef\xbf\xbd"}},
      {"unknown items skipped", "* 9 FETCH (UID 12 MODSEQ (5) X-GM-LABELS NIL)\r\n", 12u},
      // Names in every form and whatever ends them: the record read straight
      // from the bytes must be the same.
      {"names as strings and literals", "* 9 FETCH (\"UID\" 12 {5}\r\nFLAGS (\\Seen) \"BODY[]\" \"x\")\r\n", 12u,
       {"\\seen"}, 0, std::nullopt, "x"},
      {"names with escapes", "* 9 FETCH (\"U\\ID\" 12 \"\\BODY[1]\" {1}\r\ny)\r\n", 12u, {}, 0, std::nullopt, "y"},
      {"name against a parenthesis", "* 9 FETCH (UID 12 FLAGS(\\Seen))\r\n", 12u, {"\\seen"}},
      {"names that only begin like a known one",
       "* 9 FETCH (UID 12 UIDX 13 UI 14 FLAGSX (\\Seen) \"UID\\\"\" 15 BODY 16)\r\n", 12u},
      {"attachment words in every form",
       "* 9 FETCH (UID 12 BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)(\"IMAGE\" \"PNG\" NIL NIL NIL "
       "\"BASE64\" 9 NIL (\"att\\achment\" NIL)) \"MIXED\"))\r\n",
       12u, {}, 0, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImapResponse parsed = response(c.bytes);
    const auto record = parse_fetch_item(parsed);
    ASSERT_EQ(record.has_value(), c.uid.has_value());
    // The copy is given up to the moving call, so that parsed and the record made from it stay
    // intact for the comparison.
    ImapResponse owned = parsed;
    EXPECT_EQ(parse_fetch_item(std::move(owned)), record) << "moving the values out changes nothing";
    std::vector<ImapToken> tokens;
    // This reader starts from the raw bytes and not from the parsed response, so it has to accept
    // and refuse exactly the same input. Two empty results compare equal, which covers the cases
    // without a record.
    EXPECT_EQ(fetch_record_from_bytes(c.bytes, tokens), record) << "read straight from the bytes";
    if (!record) continue;
    EXPECT_EQ(record->uid, *c.uid);
    EXPECT_EQ(record->flags, c.flags);
    EXPECT_EQ(record->size, c.size);
    EXPECT_EQ(record->internalDate, c.date);
    // The body is turned into a plain string first, so that an absent body and an empty one remain
    // different results.
    EXPECT_EQ(record->body ? std::optional<std::string>(record->body->to_string()) : std::nullopt, c.body);
    EXPECT_EQ(record->bodyStructure.has_value(), c.has_structure);
  }
}

TEST(CollectFetchRecords, KeepsResponseOrderAndSkipsUnreadableOnes) {
  // Twice SLICE_MIN_BYTES puts the body well above the size that matters for sharing literals, so
  // both ways of collecting are tried on a large one.
  const std::string big(SLICE_MIN_BYTES * 2, 'm');
  std::vector<ImapResponse> responses = {
      response("* 2 FETCH (UID 20 FLAGS (\\Flagged))\r\n"),
      response("* 2 EXISTS\r\n"),
      response("* 3 FETCH (FLAGS ())\r\n"),
      response("* 1 FETCH (UID 10 BODY[] {" + std::to_string(big.size()) + "}\r\n" + big + ")\r\n"),
  };
  // The copying call has to come first, because the moving call further down may empty the
  // responses. EXISTS and the FETCH without a UID give nothing, so four responses make two
  // records, in order of arrival and not of UID.
  const auto copied = collect_fetch_records(responses);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].uid, 20u);
  EXPECT_EQ(copied[1].uid, 10u);
  EXPECT_EQ(collect_fetch_records(std::move(responses)), copied);
  ASSERT_TRUE(copied[1].body.has_value());
  EXPECT_EQ(copied[1].body->view(), big);
}

}  // namespace
}  // namespace tw::test
