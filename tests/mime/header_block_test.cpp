/*
 * Holds the header reader and the value decoders to the results of GMime, which serves as the
 * reference. The field tests send the same bytes through read_header_block and through
 * parse_message and compare names and unfolded values. The value tests run each decoder beside its
 * counterpart ending in _by_gmime, on handwritten edge cases and on thousands of generated values
 * drawn with a fixed seed, so that a failure can be repeated. The last test goes one level up and
 * compares whole message summaries with written-out results.
 */
#include "mime/header_block.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mime/mime_fixtures.hpp"
#include "mime/parsed_message.hpp"
#include "mime/summary.hpp"

namespace tw::test {
namespace {

using namespace std::string_literals;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Lists the fields as name and value pairs in the order they were read, repeated names included,
// so a lost, merged or reordered field shows up in the comparison. Values are unfolded but not
// decoded: encoded words stay as sent.
Fields fields_read_alone(std::string_view block) {
  Fields out;
  for (const HeaderField& field : read_header_block(block))
    out.emplace_back(std::string(field.name), unfold_header_value(field.raw));
  return out;
}

// What GMime's message parser makes of the same bytes; no fields when it
// finds no message.
Fields fields_of_the_mime_parser(std::string_view block) {
  Fields out;
  auto parsed = parse_message(block);
  // Where the parser finds no message, the reader is expected to find no fields either.
  if (!parsed) return out;
  for (const auto& header : parsed->headers()) out.emplace_back(header.name, header.raw_value);
  return out;
}

// Header blocks as servers and senders write them, well and badly: the
// reader must find the fields GMime's message parser finds.
const std::string ODD_BLOCKS[] = {
    "Subject: hi\r\nFrom: a@b\r\n\r\n",
    "Subject: hi\r\n  there\r\n\tyou\r\nFrom: a@b\r\n\r\n",
    "Subject : hi\r\nFrom\t: a@b\r\n\r\n",
    "Subject: hi\r\ngarbage line\r\n continued\r\nFrom: a@b\r\n\r\n",
    "Subject: hi\r\nSub ject: x\r\nX\x01Y: z\r\n: empty name\r\nFrom: a@b\r\n\r\n",
    " leading continuation\r\nSubject: hi\r\n\r\n",
    "garbage first\r\nSubject: hi\r\n\r\n",
    ": hi\r\nFrom: a@b\r\n\r\n",
    "From someone Mon Jan  1 00:00:00 2024\r\nSubject: hi\r\n\r\n",
    ">From someone\r\nSubject: hi\r\n\r\n",
    "From someone\r\ngarbage\r\n folded\r\nSubject: hi\r\n\r\n",
    "From someone\r\nX-Other: 1\r\n\r\n",
    " \r\nX-Other: 1\r\n\r\n",
    "Dear Bob,\r\nSubject: hi\r\nno field\r\n\r\n",
    "garbage\r\nSubject: hi\r\n garbage\r\n",
    "From:x\r\nSubject: hi\r\n\r\n",
    "",
    "\r\n",
    "Subject: hi\r\nFrom: a@b",
    "Subject: hi\r\nFro",
    "Subject: hi\r\nFrom:",
    "Subject: hi\nFrom: a@b\n\nBody: not a header\n",
    "Subject: hi\n \nFrom: a@b\n\n",
    "Subject: hi\rthere\r\nFrom: a@b\r\n\r\n",
    "Subject:\r\nFrom: a@b\r\n\r\n",
    "Subject:   hi  \t \r\nFrom: a@b\r\n\r\n",
    "Sub\xc3\xa9ject: hi\r\nSubject: \xe9t\xe9\r\n\r\n",
    "Subject: h\0i\r\nX: \0\r\nY: a\r\n b\0c\r\n d\r\nFrom: a@b\r\n\r\n"s,
    "Sub\0j: hi\r\nFrom: a@b\r\n\r\n"s,
    "MIME-Version: 1.0\r\nContent-Type: text; charset=us-ascii\r\nCONTENT-transfer-encoding: 8bit\r\n"
    "ContentX: 2\r\nSubject: x\r\n\r\n",
    "To: a@b\r\nTo: c@d\r\n\r\n",
    "X_Y.z!#$%&'*+-/=?^`{|}~: v\r\nX(y)[z]<w>@\"\\,;: w\r\n\r\n",
    "Subject: hi\r\r\nFrom: a@b\r\n\r\n",
};

TEST(HeaderBlock, FindsTheFieldsTheMimeParserFinds) {
  // The blocks are std::string objects because some contain zero bytes; the s suffix on those
  // literals keeps what follows the first zero.
  for (const std::string& block : ODD_BLOCKS) {
    EXPECT_EQ(fields_read_alone(block), fields_of_the_mime_parser(block)) << block;
  }
}

TEST(HeaderBlock, FindsTheFieldsOfEverySampleMessage) {
  // Walks the whole directory, so a newly added sample is covered without a change here. The
  // complete file is passed, body included, which also checks that the reader stops where the
  // headers end.
  for (const auto& entry : std::filesystem::directory_iterator(TW_MIME_MESSAGES)) {
    const std::string message = read_message_file(entry.path().filename().string());
    EXPECT_EQ(fields_read_alone(message), fields_of_the_mime_parser(message)) << entry.path();
  }
}

// Header values in the usual forms of address lists and message id lists,
// each part at times taking an odd variant, so that many values take the
// decoders' own reading and many go to GMime.
std::vector<std::string> generated_values(std::size_t count) {
  // A fixed seed gives the same random sequence on each run, so a failing value can be produced
  // again.
  std::mt19937 random(41);
  // The first four choices of each part are usual ones, taken three times in four.
  const auto one_of = [&random](const auto& choices) {
    // One draw in four uses the whole list, usual choices included. With 15 local parts, an odd
    // one therefore turns up in 1/4 times 11/15 of the draws, about 18 in 100. Each list needs at
    // least four entries, or index 3 would run past its end.
    const std::size_t last = random() % 4 == 0 ? std::size(choices) - 1 : 3;
    return std::string(choices[std::uniform_int_distribution<std::size_t>(0, last)(random)]);
  };
  const std::string_view locals[] = {"a", "bob", "sophie.wagner", "x_9+tag", "jean-luc", "O.Neil", "a..b",
                                     ".a", "a.", "o'neil", "a b", "", "\xc3\xa9", "%", "\"q\""};
  const std::string_view domains[] = {"b",   "example.org", "mail.ex-ample.net", "xn--bro-hoa.example", "b.",
                                      ".b",  "a..b",        "[1.2.3.4]",         "",                    "b_c",
                                      "B.C", "xn--", "XN--bro-hoa.example", "a.xn--p1ai", "xnx--a"};
  const std::string_view names[] = {"Bob",
                                    "Bob Smith",
                                    "=?utf-8?q?Jonas_Garc=C3=ADa?=",
                                    "A1 b2 C3",
                                    "Bob  Smith",
                                    " Bob",
                                    "=?utf-8?q?Zo=C3=AB?= Smith",
                                    "=?ISO-8859-1?Q?Gr=FC=DFe?= =?utf-8?b?Wm/Dqw==?=",
                                    "=?utf-8?q?=20?=",
                                    "=?utf-8?q?" "?=",
                                    "=?utf-8?x?abc?=",
                                    "=?utf-8*de?q?a?=",
                                    "=?unknown?q?a=FF?=",
                                    "=?utf-8?b?invalid?=",
                                    "=?utf-8?q?a?==?utf-8?q?b?=",
                                    "=?utf-8?q?a_b?=c",
                                    "Bob.",
                                    "O'Neil",
                                    "Smith, Bob",
                                    "",
                                    "\xe9t\xe9"};
  const std::string_view quoted[] = {"Bob", "Smith, Bob", "Bob (x) <y>", " Bob", "Bob ", "a  b", "a\\\"b",
                                     "=?utf-8?q?Zo=C3=AB?=", "", "\xc3\xa9", "Re: x; y"};
  // A single space stands twice among the first four, which makes it the likeliest gap.
  const std::string_view gaps[] = {" ", "", " ", "  ", "\t"};
  const std::string_view separators[] = {", ", ",", " , ", ",\r\n ", ";", " ", ",,"};
  std::vector<std::string> values;
  for (std::size_t i = 0; i < count; ++i) {
    const int entries = std::uniform_int_distribution<int>(1, 3)(random);
    // About one value in four becomes a message id list; the others are address lists.
    const bool ids = std::uniform_int_distribution<int>(0, 3)(random) == 0;
    std::string value;
    for (int e = 0; e < entries; ++e) {
      // Ids are set apart by blanks or by nothing, addresses by the separators, some of which are
      // not valid between addresses.
      if (e > 0) value += ids ? one_of(gaps) : one_of(separators);
      // One address in ten loses its "@", to reach the handling of malformed addresses.
      const std::string addr = one_of(locals) + (random() % 10 == 0 ? "" : "@") + one_of(domains);
      // Id lists always take the bare angle form in the default branch. Address lists choose
      // between a plain address, an unquoted name and a quoted name, the last two followed by the
      // address in angle brackets.
      switch (ids ? 3 : random() % 3) {
        case 0: value += addr; break;
        case 1: value += one_of(names) + one_of(gaps) + "<" + addr + ">"; break;
        case 2: value += "\"" + one_of(quoted) + "\"" + one_of(gaps) + "<" + addr + ">"; break;
        default: value += "<" + addr + ">"; break;
      }
    }
    // One value in eight may end in blanks; the chosen gap can also be empty.
    if (random() % 8 == 0) value += one_of(gaps);
    values.push_back(std::move(value));
  }
  return values;
}

TEST(HeaderBlock, DecodesValuesAsGMimeAloneDoes) {
  // Edge cases written by hand: missing or doubled separators, unclosed brackets and quotes,
  // comments, groups, cut-off encoded words, folds and embedded zero bytes. The generated values
  // are added after them.
  std::vector<std::string> values = {
      "a@b", "Bob <a@b>", "\"Bob\" <a@b>", "Bob Smith <bob.smith@example.org>, c@d", "\"Smith, Bob\" <a@b.c>",
      "Bob  Smith <a@b>", "\" Bob \" <a@b>", "Bob <a@b>,", ",a@b", "a@b,,c@d", "Bob<a@b>", "\"Bob\"<a@b>",
      "<a@b>", "a@b <c@d>", "a@b.", "a@.b", ".a@b", "a@b (Bob)", "Bob <a@b> (x)", "Group: a@b, c@d;",
      "=?utf-8?q?Zo=C3=AB?= <zoe@example.org>", "\"=?utf-8?q?Zo=C3=AB?=\" <z@e>", "Bob <a@b", "Bob a@b>",
      "<gen.1.ab@tarnwick.test>", "<a@b> <c@d>", "<a@b>  <c@d>", "<a@b><c@d>", "<a@b> x <c@d>", "<ab>",
      "< a@b >", "<a@b", "Subject text", "two  spaces", " lead", "trail ", "=?x", "=?utf-8?q?a?= b", "",
      "a\"b", "back\\slash", "Re: [list] 100% ~ ok?", " \t Bob <a@b> \t", "Bob\r\n <a@b>", "<a@b>\r\n\t<c@d>",
      "a@b\0junk"s, "Bob <a@b>\0, c@d"s, "\r\n a@b", "<a@b>\r\n",
  };
  for (std::string& generated : generated_values(30000)) values.push_back(std::move(generated));
  for (const std::string& raw : values) {
    // The decode_field functions take the value as it stands in the header block, the others take
    // it unfolded. Unfolding first and decoding second is the reference for both.
    const std::string value = unfold_header_value(raw);
    EXPECT_EQ(decode_header_text(value), decode_header_text_by_gmime(value)) << value;
    // One GMime result serves three checks: the unfolded value, the raw value, and the raw value
    // with its final line break. They must agree, so reading straight from the raw field may not
    // change the outcome.
    const auto addresses = decode_addresses_by_gmime(value);
    EXPECT_EQ(decode_addresses(value), addresses) << value;
    EXPECT_EQ(decode_field_addresses(raw), addresses) << raw;
    // As a field holds it, with the line break that ends it.
    EXPECT_EQ(decode_field_addresses(raw + "\r\n"), addresses) << raw;
    const auto ids = decode_message_ids_by_gmime(value);
    EXPECT_EQ(decode_message_ids(value), ids) << value;
    EXPECT_EQ(decode_field_message_ids(raw), ids) << raw;
    EXPECT_EQ(decode_field_message_ids(raw + "\r\n"), ids) << raw;
  }
}

TEST(HeaderBlock, DecodesDatesAsGMimeAloneDoes) {
  std::mt19937 random(5322);
  const auto one_of = [&random](const auto& choices) {
    // The same weighting as for the addresses: the first four entries are the usual ones, and one
    // draw in four is spread over the whole list.
    const std::size_t last = random() % 4 == 0 ? std::size(choices) - 1 : 3;
    return std::string(choices[std::uniform_int_distribution<std::size_t>(0, last)(random)]);
  };
  const std::string_view weekdays[] = {"Tue, ", "", "Sun, ", "Mon, ", "tue, ", "Tue ", "Tuesday, ", "Xyz, ", " "};
  const std::string_view days[] = {"20", "1", "09", "31", "0", "32", "29", "30", "001", " 5", "x"};
  // Day and month are drawn independently, so usual choices can also combine into dates that do
  // not exist, such as 31 Feb.
  const std::string_view months[] = {" Jan ", " Feb ", " Dec ", " Jun ", " jan ", " JAN ", " Foo ",
                                     "  Jan ", " January ", "-Jan-", " Ja "};
  const std::string_view years[] = {"2026", "1999", "2024", "1970", "1969", "9999", "0999", "26", "99",
                                    "10000", "2026 "};
  const std::string_view times[] = {"07:57:04", "23:59:59", "00:00:00", "12:30:01", "23:59:60", "24:00:00",
                                    "12:60:00", "7:57:04", "07:57", "07.57.04", "99:99:99"};
  const std::string_view zones[] = {" +0000", " -0500", " +0130", " +1400", " +1500", " -2359", " +0060",
                                    " GMT",   " EST",   " +000",  " +0000 (UTC)", "+0000", "  +0000", ""};
  // 29 February in a common year and in a leap year, plus empty and unreadable input, are always
  // tried, whatever the random draws bring.
  std::vector<std::string> values = {"Tue, 20 Jan 2026 07:57:04 +0000", "29 Feb 2023 00:00:00 +0000",
                                     "29 Feb 2024 00:00:00 +0000", "", "garbage"};
  // The weekday is drawn without regard to the date and is therefore often wrong; the decoder has
  // to treat that the way GMime does.
  for (int i = 0; i < 20000; ++i) {
    values.push_back(one_of(weekdays) + one_of(days) + one_of(months) + one_of(years) + " " + one_of(times) +
                     one_of(zones));
  }
  for (const std::string& value : values) {
    const auto seconds = decode_header_date_by_gmime(value);
    EXPECT_EQ(decode_header_date(value), seconds) << value;
    // Rebuilds the value as it follows the colon in a header, with a leading space and the closing
    // line break. The expected result is decoded from the unfolded form of those same bytes.
    const std::string raw = " " + value + "\r\n";
    EXPECT_EQ(decode_field_date(raw), decode_header_date_by_gmime(unfold_header_value(raw))) << value;
  }
}

// Wraps a header block in a fetch record with a fixed internal date. That date is what a summary
// shows when the Date field is missing or unusable, so the cases below depend on it.
FetchRecord record_with(std::string header) {
  FetchRecord record;
  record.uid = 9;
  record.internalDate = "05-Mar-2024 14:07:09 +0100";
  record.body = ImapBytes(std::move(header));
  return record;
}

TEST(HeaderBlock, SummariesOfOddHeaders) {
  // A header block and the summary expected from it; from is empty when no sender could be read.
  struct Case {
    const char* block;
    const char* subject;
    std::optional<Address> from;
    std::vector<Address> to;
    const char* date;
  };
  // The internal date set in record_with, 14:07:09 at +0100, written in UTC. Change the two
  // together.
  const char* received = "2024-03-05T13:07:09.000Z";
  // In the second base64 row, the word labelled ISO-8859-1 holds the bytes 0x93 and "x", and is
  // expected to read as a curly quote and "x", as in windows-1252. The obsolete date 14:07 EST is
  // five hours behind UTC, so it becomes 19:07, and the year 24 becomes 2024. With repeated
  // fields, the last Subject is shown, but the recipients of both To fields are joined in order.
  const Case cases[] = {
      // Encoded words in several charsets, split and folded.
      {"Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?IOKCrA==?=\r\n"
       "From: =?KOI8-R?B?8NLJ18XU?= <p@example.org>\r\n\r\n",
       "Grüße €", Address{"Привет", "p@example.org"}, {}, received},
      {"Subject: =?ISO-2022-JP?B?GyRCJEYkOSRIGyhC?=\r\n =?windows-1252?Q?=93quoted=94?=\r\n\r\n",
       "てすと“quoted”", std::nullopt, {}, received},
      // Base64 words beside others of the same charset under another name,
      // or beside a word read as their charset: each keeps its text.
      {"Subject: =?UTF-8?B?R3LDvMOfZQ==?= =?utf8?B?IOKCrA==?=\r\n\r\n", "Grüße €", std::nullopt, {}, received},
      {"Subject: =?ISO-8859-1?B?k3g=?= =?windows-1252?B?lA==?=\r\n\r\n", "“x”", std::nullopt, {}, received},
      {"Subject: =?Shift_JIS?B?g2WDWINn?=\r\nTo: =?utf-8?q?Zo=C3=AB?= <zoe@example.org>\r\n\r\n", "テスト",
       std::nullopt, {{"Zoë", "zoe@example.org"}}, received},
      // Raw 8-bit text in a header, not encoded: UTF-8, or else Windows-1252.
      {"Subject: caf\xc3\xa9 and caf\xe9\r\n\r\n", "café and café", std::nullopt, {}, received},
      // An unknown charset keeps what it can.
      {"Subject: =?x-unknown?Q?abc?=\r\n\r\n", "abc", std::nullopt, {}, received},
      // Folded over several lines, tabs and blanks; the tab becomes a space.
      {"Subject: one\r\n\ttwo\r\n   three\r\nTo: a@example.org,\r\n b@example.org\r\n\r\n", "one two   three",
       std::nullopt, {{std::nullopt, "a@example.org"}, {std::nullopt, "b@example.org"}}, received},
      // Dates: good, in an obsolete form, broken, out of range.
      {"Date: 5 Mar 24 14:07 EST\r\n\r\n", "", std::nullopt, {}, "2024-03-05T19:07:00.000Z"},
      {"Date: Tuesday, 31-Feb-2024 99:99\r\n\r\n", "", std::nullopt, {}, received},
      {"Date:\r\n\r\n", "", std::nullopt, {}, received},
      // Missing fields and an empty block.
      {"X-Other: 1\r\n\r\n", "", std::nullopt, {}, received},
      {"\r\n", "", std::nullopt, {}, received},
      // A message that carries To twice shows the recipients of both.
      {"To: first@example.org\r\nSubject: a\r\nTo: second@example.org\r\nSubject: b\r\n\r\n", "b", std::nullopt,
       {{std::nullopt, "first@example.org"}, {std::nullopt, "second@example.org"}}, received},
      // A content type without a subtype changes nothing in the summary.
      {"Content-Type: text; charset=us-ascii\r\nSubject: plain\r\n\r\n", "plain", std::nullopt, {}, received},
      // A continuation line with nothing to continue is passed over before a
      // whole header block, as servers pass it over.
      {" folded first\r\nSubject: found\r\n\r\n", "found", std::nullopt, {}, received},
  };
  for (const auto& c : cases) {
    // The account and folder are filler and are not checked; the block is printed on failure to
    // tell which case broke.
    const auto summary = build_message_summary("a", "f", record_with(c.block));
    EXPECT_EQ(summary.subject, c.subject) << c.block;
    EXPECT_EQ(summary.from, c.from) << c.block;
    EXPECT_EQ(summary.to, c.to) << c.block;
    EXPECT_EQ(summary.date, c.date) << c.block;
  }
}

}  // namespace
}  // namespace tw::test
