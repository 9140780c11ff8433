// Slightly broken mail as it arrives from real senders, read the way other
// mail readers read it (the defaults of RFC 2045 and RFC 5322), through the
// list summary and the reader's detail alike: both must show the same.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imap/fetch.hpp"
#include "mime/detail.hpp"
#include "mime/parsed_message.hpp"
#include "mime/summary.hpp"

namespace tw {
namespace {

// When each sample arrived (its INTERNALDATE), and that time as the date
// text: the date of a message without a readable Date header.
constexpr const char* ARRIVAL = "05-Mar-2024 14:07:09 +0100";
// The offset is taken off to reach UTC: 14:07:09 at +0100 is one hour less, 13:07:09Z. The text
// carries milliseconds as three digits, though the arrival time has none.
constexpr const char* ARRIVAL_TEXT = "2024-03-05T13:07:09.000Z";

// One sample message and what both readers must make of it. The rows of cases() fill it by
// position, so a new field belongs at the end with a default; put in the middle, it would shift
// the values of the existing rows.
struct Case {
  const char* name;
  // Non-ASCII bytes are written as hex escapes, since the samples are deliberately not all UTF-8.
  // A hex escape swallows every hex digit behind it, which is why "Gr\xFC\xDF" and "e" are two
  // literals: joined, the e would become part of the escape.
  std::string raw;
  std::string subject;
  // No value means the message names no sender at all. A sender written as <> still counts as one,
  // so that row gives a value here.
  std::optional<std::string> from;
  std::vector<std::string> to;
  // UTF-8 with \n line ends, whatever the message used. Text from inside a multipart has no final
  // newline, because the line break before a boundary belongs to the boundary: the part holding
  // "Grüße" ends without one, while single-part bodies keep theirs.
  std::optional<std::string> text;  // the detail's plain text
  // In the order of the parts, with repeats kept: the sample that spells one name in two ways
  // expects "café.txt" twice.
  std::vector<std::string> attachments;  // the names the reader lists
  // Left out when the sender has no display name or there is no sender. A row that sets the date
  // must still write std::nullopt here first, as the fields are filled by position.
  std::optional<std::string> from_name = std::nullopt;
  // Rows override this only when their Date header can be read. "Date: sometime soon" cannot, so
  // that row keeps the arrival time.
  std::string date = ARRIVAL_TEXT;
};

// A missing sender and a sender without a name both give no value. The tests compare the address
// as well, and that is what tells the two apart.
std::optional<std::string> name_of(const std::optional<Address>& address) {
  if (!address || !address->name) return std::nullopt;
  return address->name->str();
}

// Keeps order and repeats, so an address listed twice by the reader makes the comparison fail
// instead of being hidden here.
std::vector<std::string> addresses(std::span<const Address> list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry.address.str());
  return out;
}

// Built at the first call and shared by both tests, so the summary and the detail are held to the
// very same expectations. A new row is thereby checked through both readers.
const std::vector<Case>& cases() {
  // The order in which bytes are joined and decoded matters in several rows. In
  // filename*1*=%9D.pdf; filename*0*=UTF-8''%E2%80%9Cquoted%E2%80 the pieces are first sorted by
  // number, so E2 80 from the end of piece 0 meets 9D from piece 1 and the three bytes form the
  // closing quote. Decoding each piece alone would leave broken characters at the joint.
  static const std::vector<Case> all = {
      {"two From headers: the first one is the sender",
       "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nFrom: mallory@example.net\r\nSubject: Two senders\r\n"
       "\r\nbody\r\n",
       "Two senders", "ann@example.org", {"bob@example.org"}, "body\n", {}, "Ann"},
      {"a text type without subtype is plain text",
       "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: Bare type\r\nMIME-Version: 1.0\r\n"
       "Content-Type: text; charset=us-ascii\r\n\r\nHello body\r\n",
       "Bare type", "ann@example.org", {"bob@example.org"}, "Hello body\n", {}},
      {"the same inside a multipart, its charset kept",
       "From: ann@example.org\r\nSubject: Bare part\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: TEXT ;charset=iso-8859-1\r\n\r\n"
       "Gr\xFC\xDF"
       "e\r\n--b\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\n%PDF\r\n--b--\r\n",
       "Bare part", "ann@example.org", {}, "Grüße", {"a.pdf"}},
      {"a header block that no empty line ends keeps the next line as body",
       "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: No gap\r\n"
       "Hello world, no blank line above\r\nsecond line\r\n",
       "No gap", "ann@example.org", {"bob@example.org"}, "Hello world, no blank line above\nsecond line\n", {}},
      {"a folded header before the body still belongs to the header",
       "From: ann@example.org\nSubject: Folded\n subject\nBody after a fold\n",
       "Folded subject", "ann@example.org", {}, "Body after a fold\n", {}},
      {"bytes without any header block are the plain-text body",
       "Just some text, no header at all\r\nmore text\r\n", "", std::nullopt, {},
       "Just some text, no header at all\nmore text\n", {}},
      {"every To line counts, each address once, in order",
       "From: ann@example.org\r\nTo: first@example.org, second@example.org\r\nSubject: Twice\r\n"
       "To: Second@Example.org, third@example.org\r\n\r\nbody\r\n",
       "Twice", "ann@example.org", {"first@example.org", "second@example.org", "third@example.org"}, "body\n", {}},
      {"encoded words split inside a character are decoded together",
       "From: =?UTF-8?B?SsM=?= =?UTF-8?B?vHJnZW4=?= <j@example.org>\r\n"
       "Subject: =?UTF-8?B?ww==?= =?UTF-8?B?nG7Dr2PDtmTDqSBzcGxpdHRpbmc=?=\r\n\r\nbody\r\n",
       "Ünïcödé splitting", "j@example.org", {}, "body\n", {}, "Jürgen"},
      {"Windows-1252 text labelled ISO-8859-1 reads as Windows-1252",
       "From: =?iso-8859-1?Q?=93Bob=94?= <bob@example.org>\r\n"
       "Subject: =?ISO-8859-1?Q?=93Quoted=94_=80uro_=96_caf=E9?=\r\n"
       "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
       "\x93Quoted\x94 \x80uro \x96 caf\xe9\r\n",
       "“Quoted” €uro – café", "bob@example.org", {}, "“Quoted” €uro – café\n", {}, "“Bob”"},
      {"Windows-1252 text labelled US-ASCII reads as Windows-1252, UTF-8 as UTF-8",
       "From: =?us-ascii?Q?J=C3=BCrgen?= <j@example.org>\r\nSubject: =?us-ascii?Q?=93x=94?=\r\n"
       "Content-Type: text/plain; charset=us-ascii\r\n\r\n\x93x\x94\r\n",
       "“x”", "j@example.org", {}, "“x”\n", {}, "Jürgen"},
      {"words labelled UTF-8 that are not UTF-8 read as Windows-1252, as the body does",
       "From: =?utf-8?Q?Ren=E9_Caf=E9?= <rene@example.org>\r\nSubject: =?utf-8?Q?caf=E9_cr=E8me?=\r\n"
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
       "caf\xE9 cr\xE8me\r\n--b\r\nContent-Type: text/plain\r\n"
       "Content-Disposition: attachment; filename=\"=?utf-8?Q?caf=E9.txt?=\"\r\n\r\nx\r\n"
       "--b\r\nContent-Type: text/plain\r\n"
       "Content-Disposition: attachment; filename*=utf-8''caf%E9.txt\r\n\r\nx\r\n--b--\r\n",
       "café crème", "rene@example.org", {}, "café crème", {"café.txt", "café.txt"}, "René Café"},
      {"a byte no table maps is a mark, never a question mark",
       "From: =?ISO-8859-8?Q?=E0=FF?= <a@example.org>\r\nSubject: =?ISO-8859-6?Q?=C7=A1?=\r\n"
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/plain; charset=ISO-8859-6\r\n\r\n\xC7\xA1\r\n"
       "--b\r\nContent-Type: text/plain\r\n"
       "Content-Disposition: attachment; filename=\"=?ISO-8859-8-I?Q?=E0=A1.txt?=\"\r\n\r\nx\r\n--b--\r\n",
       "\u0627\uFFFD", "a@example.org", {}, "\u0627\uFFFD", {"\u05D0\uFFFD.txt"}, "\u05D0\uFFFD"},
      {"a line in the header that is no field is passed over",
       "From: ann@example.org\r\nthis line is no field\r\n  nor is its fold\r\nSubject: After the odd line\r\n"
       "Date: Tue, 5 Mar 2024 09:00:00 +0000\r\nTo: bob@example.org\r\n\r\nBody text\r\n",
       "After the odd line", "ann@example.org", {"bob@example.org"}, "Body text\n", {}, std::nullopt,
       "2024-03-05T09:00:00.000Z"},
      {"no Date, or none that reads: the arrival time",
       "From: ann@example.org\r\nDate: sometime soon\r\nSubject: Undated\r\n\r\nbody\r\n", "Undated",
       "ann@example.org", {}, "body\n", {}},
      {"a sender with the null path shows its name",
       "From: MAILER DAEMON <>\r\nTo: ann@example.org\r\nSubject: Undeliverable\r\n\r\nbody\r\n",
       "Undeliverable", "", {"ann@example.org"}, "body\n", {}, "MAILER DAEMON"},
      {"a leading mbox From line is passed over",
       "From ann@example.org Tue Mar  5 09:00:00 2024\r\nFrom: Ann <ann@example.org>\r\nSubject: From an mbox\r\n"
       "Date: Tue, 5 Mar 2024 09:00:00 +0000\r\n\r\nbody\r\n",
       "From an mbox", "ann@example.org", {}, "body\n", {}, "Ann", "2024-03-05T09:00:00.000Z"},
      {"a stray first line before a header block is passed over",
       "Received-by-gateway 2024\r\nFrom: ann@example.org\r\nTo: bob@example.org\r\nSubject: After a stray first line\r\n"
       "\r\nbody\r\n",
       "After a stray first line", "ann@example.org", {"bob@example.org"}, "body\n", {}},
      {"so is a first line of blanks, folded or not",
       " \t\r\n  \r\nFrom: ann@example.org\r\nSubject: After blanks\r\n\r\nbody\r\n", "After blanks", "ann@example.org",
       {}, "body\n", {}},
      {"text whose second line looks like a field is no header",
       "Dear Bob,\r\nNote: this is the body\r\n\r\nbye\r\n", "", std::nullopt, {},
       "Dear Bob,\nNote: this is the body\n\nbye\n", {}},
      {"nor is text whose field-like lines run on without an empty line",
       "Hello,\r\nSubject: your order\r\nit ships today\r\n", "", std::nullopt, {},
       "Hello,\nSubject: your order\nit ships today\n", {}},
      {"a leading empty line ends an empty header",
       "\r\nFrom: ann@example.org\r\nSubject: Quoted\r\n\r\nbody\r\n", "", std::nullopt, {},
       "From: ann@example.org\nSubject: Quoted\n\nbody\n", {}},
      {"attachment names split inside a character read whole",
       "From: ann@example.org\r\nSubject: Names\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"
       "\r\n--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
       "--b\r\nContent-Type: application/pdf\r\n"
       "Content-Disposition: attachment;\r\n filename=\"=?UTF-8?B?ww==?= =?UTF-8?B?nG5pY29kZS5wZGY=?=\"\r\n\r\n%PDF\r\n"
       "--b\r\nContent-Type: application/pdf; name=\"=?UTF-8?B?w5w=?= =?UTF-8?B?YmVyc2ljaHQ=?=.pdf\"\r\n\r\n%PDF\r\n"
       "--b\r\nContent-Type: application/pdf\r\n"
       "Content-Disposition: attachment; filename*1*=%9D.pdf; filename*0*=UTF-8''%E2%80%9Cquoted%E2%80\r\n\r\n%PDF\r\n"
       "--b\r\nContent-Type: application/pdf; name*0*=iso-8859-1''%93caf%E9; name*1*=%94.pdf\r\n\r\n%PDF\r\n"
       "--b\r\nContent-Type: application/pdf\r\n"
       "Content-Disposition: attachment; filename=\"=?iso-8859-1?Q?=93x=94?=.pdf\"\r\n\r\n%PDF\r\n"
       "--b\r\nContent-Type: application/pdf\r\n"
       "Content-Disposition: attachment; filename*0*=UTF-8''%C3; filename*1*=%9Cnicode; filename*2=\".pdf\"\r\n"
       "\r\n%PDF\r\n--b\r\nContent-Type: application/pdf\r\n"
       "Content-Disposition: attachment; filename*1=\"; \\\"2\\\".pdf\"; filename*0*=UTF-8''%C3%9C\r\n"
       "\r\n%PDF\r\n--b--\r\n",
       "Names", "ann@example.org", {}, "see attached",
       {"Ünicode.pdf", "Übersicht.pdf", "“quoted”.pdf", "“café”.pdf", "“x”.pdf", "Ünicode.pdf", "Ü; \"2\".pdf"}},
  };
  return all;
}

// Feeds each sample to the summary as a fetched record and checks the fields a summary shares with
// the detail. Body text and attachment names are checked by the detail test alone.
TEST(UnusualMessages, SummaryOfTheHeaderBlock) {
  for (const auto& c : cases()) {
    // Puts the row's name into the message of a failure inside this round. The checks below are
    // EXPECTs, so one run reports every row that differs.
    SCOPED_TRACE(c.name);
    FetchRecord record;
    record.uid = 3;
    // The whole sample goes in, body included, so the summary has to find the end of the header by
    // itself, also where no empty line marks it.
    record.body = ImapBytes(c.raw);
    // Set for each row, including those with a readable Date header, which must win over it.
    record.internalDate = ARRIVAL;
    const MessageSummary summary = build_message_summary("acc", "INBOX", record);
    EXPECT_EQ(summary.subject, c.subject);
    // Turning the address into an optional string keeps "no sender" distinct from a sender whose
    // address is the null path.
    EXPECT_EQ(summary.from ? std::optional(summary.from->address.str()) : std::nullopt, c.from);
    EXPECT_EQ(name_of(summary.from), c.from_name);
    EXPECT_EQ(addresses(summary.to), c.to);
    EXPECT_EQ(summary.date, c.date);
  }
}

// Parses each sample as a whole message and builds the detail from it, with the same account,
// mailbox, uid and arrival time as in the summary test, so that the sample is the only thing that
// varies.
TEST(UnusualMessages, DetailOfTheWholeMessage) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_message(c.raw);
    // Fatal, because *parsed below needs a parsed message. It leaves the test function, so the
    // rows after a failed parse are not run.
    ASSERT_TRUE(parsed.ok()) << format_command_error(parsed.error());
    // The arrival time is passed separately because the message bytes do not contain it; it
    // becomes the date when the Date header is missing or unreadable.
    const MessageDetail detail = build_message_detail({"acc", "INBOX", 3}, *parsed, {}, ARRIVAL);
    EXPECT_EQ(detail.subject, c.subject);
    EXPECT_EQ(detail.from ? std::optional(detail.from->address.str()) : std::nullopt, c.from);
    EXPECT_EQ(name_of(detail.from), c.from_name);
    EXPECT_EQ(addresses(detail.to), c.to);
    EXPECT_EQ(detail.date, c.date);
    EXPECT_EQ(detail.text, c.text);
    std::vector<std::string> names;
    // Collected into one list so that a single comparison covers the number, the order and the
    // repeats of the names.
    for (const auto& attachment : detail.attachments) names.push_back(attachment.filename);
    EXPECT_EQ(names, c.attachments);
  }
}

}  // namespace
}  // namespace tw
