// Text is read by its charset label as browsers read it: mailers name a
// charset and write its larger Windows or regional relative, and the
// characters only that relative has must not turn into replacement marks,
// question marks or control characters, in the list or in the reader.

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imap/fetch.hpp"
#include "mime/detail.hpp"
#include "mime/gmime.hpp"
#include "mime/parsed_message.hpp"
#include "mime/summary.hpp"

namespace tw {
namespace {

using namespace std::string_literals;

struct Sample {
  const char* label;
  std::string bytes;
  std::string text;
};

// Text that only the encoding browsers read the label as holds.
const std::vector<Sample>& samples() {
  // clang-format off
  static const std::vector<Sample> all = {
      // NEC's circled numbers and the ㈱ sign of Windows-31J.
      {"Shift_JIS", "\x89\xEF\x8B" "c\x87@\x87" "A\x87" "B\x87\x8A", "会議①②③㈱"},
      // The same NEC row in ISO-2022-JP's two-byte set.
      {"ISO-2022-JP", "\x1B$B2q5D-!-\"\x1B(B", "会議①②"},
      // A syllable of Windows-949 beyond EUC-KR's 2,350, and its lead byte
      // that EUC-KR would pass on as a control character.
      {"EUC-KR", "\x8C" "c\xB9\xE6\xB0\xA2\xC7\xCF", "똠방각하"},
      {"ks_c_5601-1987", "\x8C" "c", "똠"},
      // A Hong Kong character beyond the Big5 table.
      {"big5", "\x9D\xF2", "𨋢"},
      // Turkish with Windows-1254's quote mark.
      {"ISO-8859-9", "\xDDstanbul\x92" "da \xFD\xF0\xFE", "İstanbul’da ığş"},
      // Thai with Windows-874's quotes and ellipsis.
      {"TIS-620", "\xCA\xC7\xD1\xCA\xB4\xD5 \x93\xA4\xC3\xD1\xBA\x94 \x85", "สวัสดี “ครับ” …"},
      // GBK's euro sign in text labelled GB2312.
      {"gb2312", "\x80 \xD6\xD0\xCE\xC4", "€ 中文"},
      // NEC's row 13 in EUC-JP.
      {"euc-jp", "\xB2\xF1\xB5\xC4\xAD\xA1", "会議①"},
  };
  // clang-format on
  return all;
}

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

std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

std::string percent_encoded(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    char piece[4];
    g_snprintf(piece, sizeof piece, "%%%02X", static_cast<unsigned char>(c));
    out += piece;
  }
  return out;
}

// A message whose every text is the sample: the subject and the sender's
// name as encoded words, plain and HTML alternatives, and two attachments
// named in RFC 2231 and in an encoded word.
std::string message_of(const Sample& sample) {
  const std::string label = sample.label;
  const std::string word = "=?" + label + "?B?" + base64(sample.bytes) + "?=";
  std::string raw = "From: " + word + " <sender@example.org>\r\nTo: bob@example.org\r\n";
  raw += "Subject: " + word + "\r\n";
  raw += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=outer\r\n\r\n";
  raw += "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n";
  raw += "--inner\r\nContent-Type: text/plain; charset=" + label +
         "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  raw += base64(sample.bytes + "\r\n") + "\r\n";
  raw += "--inner\r\nContent-Type: text/html; charset=\"" + label +
         "\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  raw += "<p>" + sample.bytes + "</p>\r\n--inner--\r\n";
  raw += "--outer\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*=" + label +
         "''" + percent_encoded(sample.bytes) + ".pdf\r\n\r\n%PDF\r\n";
  raw += "--outer\r\nContent-Type: application/pdf; name=\"" + word + ".pdf\"\r\n\r\n%PDF\r\n--outer--\r\n";
  return raw;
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
