/*
 * Checks how a fetched IMAP record is turned into a message summary. Most tests put raw header
 * text into a FetchRecord through record_with, pass it to build_message_summary and compare the
 * resulting fields; others call the id, address and date helpers directly. Flags, internal date
 * and body structure are set on the record itself, so their effect can be seen apart from the
 * header. The tests share no state and can run in any order.
 */
#include "mime/summary.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "imap/fetch.hpp"
#include "imap/parse.hpp"
#include "mime/message_fields.hpp"
#include "support/record_printer.hpp"

namespace tw {
namespace {

// The fixed uid and size are the values the list fetch test expects back. Flags and body structure
// stay at their defaults, and the header is copied into an owned string, so callers may pass a
// temporary concatenation.
FetchRecord record_with(std::string_view header, std::optional<std::string> internal_date = std::nullopt) {
  FetchRecord record;
  record.uid = 7;
  record.size = 1234;
  record.body = ImapBytes(std::string(header));
  record.internalDate = std::move(internal_date);
  return record;
}

TEST(MessageIds, NormalisingAndWrapping) {
  struct Case {
    const char* in;
    const char* normalized;
  };
  // Blanks and angle brackets are stripped from both ends even when unbalanced, so "<id>>" gives
  // "id", while those inside stay, as in "a b" and "x<y>z".
  const Case cases[] = {
      {"  <<abc@host>>  ", "abc@host"},
      {"<>", ""},
      {"   ", ""},
      {"abc@host", "abc@host"},
      {"<a b>", "a b"},
      {"\t<id>>\r\n", "id"},
      {"<<<", ""},
      {"x<y>z", "x<y>z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_message_id(c.in), c.normalized) << c.in;
    const auto wrapped = wrap_message_id(c.in);
    // An id with nothing left after stripping must give no value at all, not an empty pair of
    // brackets.
    if (*c.normalized == '\0') {
      EXPECT_FALSE(wrapped) << c.in;
    } else {
      EXPECT_EQ(wrapped, "<" + std::string(c.normalized) + ">") << c.in;
    }
  }
  // The argument may hold nothing, one string or a list. Empty entries are dropped and the rest
  // come back in order with exactly one pair of brackets, so a bare "a@b" becomes "<a@b>".
  EXPECT_EQ(collect_message_ids(std::monostate{}), std::vector<std::string>{});
  EXPECT_EQ(collect_message_ids(std::string(" <> ")), std::vector<std::string>{});
  EXPECT_EQ(collect_message_ids(std::vector<std::string>{"a@b", "", "<c@d>"}),
            (std::vector<std::string>{"<a@b>", "<c@d>"}));
}

TEST(Summary, HeaderFieldsOfAListFetch) {
  const auto summary = build_message_summary(
      "acc", "INBOX",
      record_with("Message-ID:   <<abc@host>>  \r\n"
                  "In-Reply-To: <first@host> <second@host>\r\n"
                  "References: <r1@host>\r\n <r2@host> <r3@host>\r\n"
                  "Subject: =?UTF-8?B?R3LDvMOfZQ==?= and\r\n more\r\n"
                  "From: \"Ann Example\" <ann@example.org>\r\n"
                  "To: bob@example.org, Carl <carl@example.org>\r\n"
                  "Cc: team: dan@example.org, Eve <eve@example.org>;, fay@example.org\r\n"
                  "Date: Tue, 5 Mar 2024 14:07:09 +0100\r\n\r\n"));
  EXPECT_EQ(summary.accountId, "acc");
  EXPECT_EQ(summary.folder, "INBOX");
  EXPECT_EQ(summary.uid, 7u);
  EXPECT_EQ(summary.size, 1234u);
  EXPECT_EQ(summary.messageId, "<abc@host>");
  // Of several ids in In-Reply-To only the first is kept, whereas References keeps all three,
  // including those on the folded line.
  EXPECT_EQ(summary.inReplyTo, "<first@host>");
  EXPECT_EQ(summary.references, (std::vector<Text>{"<r1@host>", "<r2@host>", "<r3@host>"}));
  // The encoded word is decoded, and the line break with its leading blank unfolds to a single
  // space.
  EXPECT_EQ(summary.subject, "Grüße and more");
  EXPECT_EQ(summary.from, (Address{"Ann Example", "ann@example.org"}));
  EXPECT_EQ(summary.to,
            (std::vector<Address>{{std::nullopt, "bob@example.org"}, {"Carl", "carl@example.org"}}));
  // The group name "team" is dropped and its members join the flat list in order, followed by the
  // address after the closing semicolon.
  EXPECT_EQ(summary.cc, (std::vector<Address>{{std::nullopt, "dan@example.org"},
                                              {"Eve", "eve@example.org"},
                                              {std::nullopt, "fay@example.org"}}));
  // Dates are normalised to UTC: 14:07:09 at +0100 becomes 13:07:09.
  EXPECT_EQ(summary.date, "2024-03-05T13:07:09.000Z");
}

TEST(Summary, MissingOrEmptyIdsLeaveTheFieldsOut) {
  const auto summary = build_message_summary(
      "a", "f", record_with("Message-ID: <>\r\nIn-Reply-To:   \r\nReferences: <>\r\nSubject: x\r\n\r\n"));
  EXPECT_FALSE(summary.messageId);
  EXPECT_FALSE(summary.inReplyTo);
  EXPECT_TRUE(summary.references.empty());
}

// Repeated headers follow two rules: for Subject the last one wins, for To the lists are joined in
// header order.
TEST(Summary, RepeatedHeadersTheLastTextAndEveryAddressList) {
  const auto summary = build_message_summary(
      "a", "f",
      record_with("Subject: first\r\nTo: one@example.org\r\nSubject: second\r\nTo: two@example.org\r\n\r\n"));
  EXPECT_EQ(summary.subject, "second");
  EXPECT_EQ(summary.to, (std::vector<Address>{{std::nullopt, "one@example.org"}, {std::nullopt, "two@example.org"}}));
}

TEST(Summary, EveryRecipientOnceInItsFirstPlaceShortOrLongList) {
  for (const std::size_t count : {3u, 40u}) {
    std::string first_line = "To: ";
    std::vector<Address> expected;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string address = "r" + std::to_string(i) + "@example.org";
      first_line += (i > 0 ? ", " : "") + address;
      expected.push_back({std::nullopt, address});
    }
    const auto summary = build_message_summary(
        "a", "f", record_with(first_line + "\r\nTo: R1@Example.ORG, last@example.org, r0@example.org\r\n\r\n"));
    expected.push_back({std::nullopt, "last@example.org"});
    EXPECT_EQ(summary.to, CompactList<Address>(expected.begin(), expected.end())) << count;
  }
}

TEST(Summary, SenderEntries) {
  struct Case {
    const char* from;
    std::optional<Address> expected;
  };
  // A display name that is blank or merely repeats the address is dropped. An empty group yields
  // no sender, but "Nobody <>" keeps its name with an empty address.
  const Case cases[] = {
      {"Ann <ann@example.org>", Address{"Ann", "ann@example.org"}},
      {"\"ann@example.org\" <ann@example.org>", Address{std::nullopt, "ann@example.org"}},
      {"\"  \" <ann@example.org>", Address{std::nullopt, "ann@example.org"}},
      {"=?ISO-8859-1?Q?J=F6rg?= <jorg@example.org>", Address{"Jörg", "jorg@example.org"}},
      {"undisclosed-recipients:;", std::nullopt},
      {"Nobody <>", Address{"Nobody", ""}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto summary =
        build_message_summary("a", "f", record_with("From: " + std::string(c.from) + "\r\n\r\n"));
    EXPECT_EQ(summary.from, c.expected) << c.from;
  }
  // An address of control characters and blanks is no address.
  ParsedAddress controls{"Name", std::string("\x01\t \x7f")};
  EXPECT_FALSE(address_from_parsed(controls));
  ParsedAddress nameless{std::nullopt, std::string(" bob@example.org\r")};
  EXPECT_EQ(address_from_parsed(nameless), (Address{std::nullopt, "bob@example.org"}));
}

TEST(Summary, DateChain) {
  struct Case {
    const char* header;
    std::optional<std::string> internal_date;
    const char* expected;
  };
  // A readable Date header wins over the internal date, which steps in when the header is missing
  // or unreadable. The internal date may have a one-digit day, with or without a leading blank,
  // and a lower-case month. Offsets are subtracted: 14:07:09 at -0230 gives 16:37:09, and 23:00 at
  // -0200 moves into the next year.
  const Case cases[] = {
      {"Date: Tue, 5 Mar 2024 14:07:09 +0100\r\n", "01-Jan-2020 00:00:00 +0000", "2024-03-05T13:07:09.000Z"},
      {"", "05-Mar-2024 14:07:09 +0100", "2024-03-05T13:07:09.000Z"},
      {"", " 5-Mar-2024 14:07:09 +0100", "2024-03-05T13:07:09.000Z"},
      {"", "5-mar-2024 14:07:09 -0230", "2024-03-05T16:37:09.000Z"},
      {"Date: not a date at all\r\n", "31-Dec-1999 23:59:59 +0000", "1999-12-31T23:59:59.000Z"},
      {"Date: Fri, 31 Dec 1999 23:00:00 -0200\r\n", std::nullopt, "2000-01-01T01:00:00.000Z"},
  };
  for (const auto& c : cases) {
    const auto summary = build_message_summary(
        "a", "f", record_with(std::string(c.header) + "Subject: s\r\n\r\n", c.internal_date));
    EXPECT_EQ(summary.date, c.expected) << c.header << " / " << c.internal_date.value_or("-");
  }
}

TEST(Summary, WithoutAnyDateTheCurrentTimeIsTaken) {
  using namespace std::chrono;
  const auto before =
      format_message_date(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  FetchRecord record;
  record.uid = 1;
  // Day 32 makes the internal date unreadable, and there is no header, so only the clock is left.
  record.internalDate = "32-Mar-2024 14:07:09 +0100";
  const auto summary = build_message_summary("a", "f", record);
  const auto after =
      format_message_date(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  // The fixed width of 24 characters makes the string comparisons below agree with time order.
  ASSERT_EQ(summary.date.size(), 24u);
  EXPECT_LE(*before, summary.date);
  EXPECT_GE(*after, summary.date);
}

// With no header the text and address fields stay empty, yet date and flags are still filled, as
// they come from the record.
TEST(Summary, RecordWithoutHeaderGivesTheDefaults) {
  FetchRecord record;
  record.uid = 3;
  record.internalDate = "05-Mar-2024 14:07:09 +0100";
  record.flags = {"\\seen", "\\flagged"};
  const auto summary = build_message_summary("a", "f", record);
  EXPECT_EQ(summary.subject, "");
  EXPECT_FALSE(summary.from);
  EXPECT_FALSE(summary.messageId);
  EXPECT_TRUE(summary.to.empty());
  EXPECT_TRUE(summary.cc.empty());
  EXPECT_TRUE(summary.references.empty());
  EXPECT_EQ(summary.date, "2024-03-05T13:07:09.000Z");
  EXPECT_TRUE(summary.seen);
  EXPECT_TRUE(summary.flagged);
  EXPECT_FALSE(summary.answered);
  EXPECT_FALSE(summary.draft);
  EXPECT_FALSE(summary.hasAttachments);
}

TEST(Summary, FlagsAreMatchedExactly) {
  FetchRecord record;
  record.uid = 3;
  // The last two entries lack the leading backslash of the system flags, so neither may set its
  // field.
  record.flags = {"\\answered", "\\draft", "seen", "$flagged"};
  const auto summary = build_message_summary("a", "f", record);
  EXPECT_FALSE(summary.seen);
  EXPECT_FALSE(summary.flagged);
  EXPECT_TRUE(summary.answered);
  EXPECT_TRUE(summary.draft);
}

TEST(Summary, MessageDateForm) {
  EXPECT_EQ(format_message_date(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_message_date(1709644029123), "2024-03-05T13:07:09.123Z");
  // Times before 1970 round down to the earlier second, so -1 gives 59.999 and not a negative
  // fraction.
  EXPECT_EQ(format_message_date(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_message_date(253'402'300'799'999), "9999-12-31T23:59:59.999Z");
  // Only years 0000 to 9999 fit the four-digit form; one millisecond beyond either end gives no
  // value.
  EXPECT_FALSE(format_message_date(253'402'300'800'000));
  EXPECT_EQ(format_message_date(-62'167'219'200'000), "0000-01-01T00:00:00.000Z");
  EXPECT_FALSE(format_message_date(-62'167'219'200'001));
}

// The header is the same in all three steps, so only the body structure can change the result; a
// record without one counts as having no attachments.
TEST(Summary, HasAttachmentsComesFromTheBodyStructure) {
  auto record = record_with("Subject: s\r\n\r\n");
  EXPECT_FALSE(build_message_summary("a", "f", record).hasAttachments);
  record.bodyStructure = BodyStructureFacts{false};
  EXPECT_FALSE(build_message_summary("a", "f", record).hasAttachments);
  record.bodyStructure = BodyStructureFacts{true};
  EXPECT_TRUE(build_message_summary("a", "f", record).hasAttachments);
}

}  // namespace
}  // namespace tw
