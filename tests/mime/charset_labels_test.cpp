// Text is read by its charset label as browsers read it: mailers name a
// charset and write its larger Windows or regional relative, and the
// characters only that relative has must not turn into replacement marks,
// question marks or control characters, in the list or in the reader.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imap/fetch.hpp"
#include "mime/charset_samples.hpp"
#include "mime/detail.hpp"
#include "mime/gmime.hpp"
#include "mime/parsed_message.hpp"
#include "mime/summary.hpp"

namespace tw {
namespace {

using namespace std::string_literals;
using test::message_of;
using test::samples;

TEST(CharsetLabels, TextIsReadAsBrowsersReadItsLabel) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  };
  std::vector<Case> cases;
  for (const auto& sample : samples()) cases.push_back({sample.label, sample.bytes, sample.text});
  const std::vector<Case> more = {
      // Labels in any letter case, white space around them ignored.
      {" SHIFT_JIS\t", "\x87@", "①"},
      {"windows-31j", "\x87@", "①"},
      {"x-sjis", "\\", "\\"},
      // ISO-2022-JP: the IBM kanji of rows 89 to 92, half-width katakana,
      // the yen sign of JIS-Roman, and ASCII again.
      {"iso-2022-jp", "\x1B$By!|b\x1B(I1\x1B(J\\\x1B(Ba\\", "纊髙ｱ¥a\\"},
      // A pair no table holds, a lone byte in the two-byte set and an
      // unknown escape each give one mark; the text around them is kept.
      {"ISO-2022-JP", "\x1B$B~~$\"\x1B(Ba\x1B$B$\n\x1B(Bb\x1B%zc", "�あa�b�%zc"},
      {"iso-2022-jp", "\x1B$B$", "�"},
      {"ISO-8859-1", "\x93x\x94", "“x”"},
      {"latin5", "\xDD", "İ"},
      {"dos-874", "\x80", "€"},
      {"ISO-8859-11", "\xA1", "ก"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      // UTF-16 as labelled, unless a byte order mark says otherwise.
      {"utf-16", "a\0b\0"s, "ab"},
      {"utf-16", "\xFE\xFF\0a\0b"s, "ab"},
      {"UTF-16BE", "\xFF\xFE\x61\0"s, "a"},
      // Labels browsers do not read as text are still read as named.
      {"ISO-2022-KR", "\x1B$)C\x0EGQ19>n\x0F", "한국어"},
      // A label outside the table: iconv's reading, else UTF-8 or
      // Windows-1252 as before.
      {"ISO-2022-JP-2", "\x1B$AVP\x1B(B", "中"},
      {"x-unknown-42", "caf\xC3\xA9", "café"},
      {"x-user-defined", "caf\xE9", "café"},
      {"us-ascii", "caf\xC3\xA9 \x80", "cafÃ© €"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(mime::to_utf8(c.bytes, c.label), c.text);
  }
}

std::optional<std::string> name_of(const std::optional<Address>& address) {
  if (!address || !address->name) return std::nullopt;
  return address->name->str();
}

TEST(CharsetLabels, ListAndReaderReadEveryLabelledText) {
  for (const auto& sample : samples()) {
    SCOPED_TRACE(sample.label);
    const std::string raw = message_of(sample);

    FetchRecord record;
    record.uid = 1;
    record.body = ImapBytes(raw);
    const MessageSummary summary = build_message_summary("acc", "INBOX", record);
    EXPECT_EQ(summary.subject, sample.text);
    EXPECT_EQ(name_of(summary.from), sample.text);

    auto parsed = parse_message(raw);
    ASSERT_TRUE(parsed.ok()) << format_command_error(parsed.error());
    const MessageDetail detail = build_message_detail({"acc", "INBOX", 1}, *parsed, {});
    EXPECT_EQ(detail.subject, sample.text);
    EXPECT_EQ(name_of(detail.from), sample.text);
    EXPECT_EQ(detail.text, sample.text + "\n");
    EXPECT_EQ(detail.html, "<p>" + sample.text + "</p>");
    std::vector<std::string> names;
    for (const auto& attachment : detail.attachments) names.push_back(attachment.filename);
    EXPECT_EQ(names, std::vector<std::string>({sample.text + ".pdf", sample.text + ".pdf"}));
  }
}

}  // namespace
}  // namespace tw
