// Text is read by its charset label as browsers read it: mailers name a
// charset and write its larger Windows or regional relative, and the
// characters only that relative has must not turn into replacement marks,
// question marks or control characters, in the list or in the reader.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imap/fetch.hpp"
#include "mime/charset_samples.hpp"
#include "mime/detail.hpp"
#include "mime/gmime.hpp"
#include "mime/header_text.hpp"
#include "mime/parsed_message.hpp"
#include "mime/summary.hpp"

namespace tw {
namespace {

using namespace std::string_literals;
using test::base64;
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

// Every label browsers know (the reference of the whole-range test) and a
// few beyond them that iconv reads, or nothing does.
std::vector<std::string> known_labels() {
  std::vector<std::string> labels = {"ISO-2022-JP-2", "ISO-2022-CN", "x-unknown-42"};
  std::ifstream in(std::string(TW_MIME_DATA) + "/whatwg_decodings.txt");
  EXPECT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream words(line);
    std::string word, label;
    if (words >> word >> label && word == "label") labels.push_back(label);
  }
  return labels;
}

// Texts that are partly well formed in most encodings and partly not: bytes
// beyond ASCII, the ISO-2022 escapes, controls, and the characters encoded
// words and parameters give a meaning.
std::string generated_text(std::mt19937& random) {
  static const std::vector<std::string> pieces = {"\x1B$B", "\x1B(B", "\x1B(J", "\x1B(I", "=", "?", "_",
                                                  "\"",     ";",      " ",      "\t",     "a", "Z", "7"};
  std::string out;
  const int count = std::uniform_int_distribution<int>(1, 12)(random);
  for (int i = 0; i < count; ++i) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(random);
    if (kind < 5) {
      out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xFF)(random)));
    } else if (kind < 7) {
      out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0x21, 0x7E)(random)));
    } else if (kind == 7) {
      out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0x01, 0x1F)(random)));
    } else {
      out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
  }
  return out;
}

std::string q_encoded(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('_');
    } else {
      char piece[4];
      g_snprintf(piece, sizeof piece, "=%02X", b);
      out += piece;
    }
  }
  return out;
}

// A header's encoded word reads as the same bytes in a body of that charset,
// in the subject, the sender's name and an attachment's name, in the list
// and the reader: each mark where the body has one, never a "?" of GMime's.
TEST(CharsetLabels, EncodedWordsReadAsTheSameBytesInABody) {
  std::mt19937 random(77);
  std::size_t generated = 0;
  std::size_t compared = 0;
  for (const std::string& label : known_labels()) {
    SCOPED_TRACE(label);
    for (int i = 0; i < 12; ++i) {
      ++generated;
      const std::string bytes = generated_text(random);
      // Q and B in turn, and the two forms in every place.
      const auto word = [&](bool q) {
        return "=?" + label + (q ? "?Q?" + q_encoded(bytes) : "?B?" + base64(bytes)) + "?=";
      };
      const bool q = i % 2 == 0;
      std::string raw = "From: " + word(!q) + " <sender@example.org>\r\nSubject: " + word(q) + "\r\n";
      raw += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
      raw += "--b\r\nContent-Type: text/plain; charset=\"" + label +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(bytes) + "\r\n";
      raw += "--b\r\nContent-Type: application/octet-stream\r\n";
      raw += "Content-Disposition: attachment; filename=\"" + word(q) + "\"\r\n\r\nx\r\n--b--\r\n";

      auto parsed = parse_message(raw);
      ASSERT_TRUE(parsed.ok()) << format_command_error(parsed.error());
      ASSERT_EQ(parsed->text_body().size(), 1u);
      const std::string body = parsed->parts()[parsed->text_body().front()].contents;
      // GMime ends a header text at a NUL, which no sender means: such
      // texts are left out.
      if (body.find('\0') != std::string::npos) continue;
      ++compared;
      const std::string text = clean_header_text(body);
      const std::optional<std::string> name = text.empty() ? std::nullopt : std::optional(text);
      SCOPED_TRACE(raw);

      FetchRecord record;
      record.uid = 1;
      record.body = ImapBytes(raw);
      const MessageSummary summary = build_message_summary("acc", "INBOX", record);
      EXPECT_EQ(summary.subject, text);
      EXPECT_EQ(name_of(summary.from), name);

      const MessageDetail detail = build_message_detail({"acc", "INBOX", 1}, *parsed, {});
      EXPECT_EQ(detail.subject, text);
      EXPECT_EQ(name_of(detail.from), name);
      ASSERT_EQ(detail.attachments.size(), 1u);
      EXPECT_EQ(detail.attachments.front().filename, text.empty() ? "anhang-1" : text);
    }
  }
  // The texts the body reads with a NUL are few.
  EXPECT_GT(compared, generated * 9 / 10);
}

}  // namespace
}  // namespace tw
