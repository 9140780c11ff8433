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
#include "mime/attachments.hpp"
#include "mime/charset_samples.hpp"
#include "mime/detail.hpp"
#include "mime/gmime.hpp"
#include "mime/header_text.hpp"
#include "mime/parsed_message.hpp"
#include "mime/summary.hpp"
#include "records/unicode.hpp"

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
      // Text labelled UTF-8 or ASCII that is UTF-8 in places stays UTF-8,
      // each broken sequence one mark as the Encoding Standard reads it (a
      // cut sequence, a byte it cannot start with, a surrogate, an
      // overlong form, past U+10FFFF); with no UTF-8 in it at all it is
      // Windows-1252, unless it ends in a character cut after two bytes.
      {"us-ascii", "caf\xC3\xA9 \x80", "café �"},
      {"utf-8", "\xC3\xA9\xE6\x97x\xF0\x9F\x98 \xC0\xAF \xED\xA0\x80 \xF4\x90\x80 \xC3\xA9",
       "é�x� �� ��� ��� é"},
      {"utf-8", "Preis 5 \xE2\x82", "Preis 5 �"},
      {"utf-8", "Gr\xFC\xDF" "e \x93K\xF6ln\x94", "Grüße “Köln”"},
      {"", "caf\xE9", "café"},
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

// Text that is valid UTF-8: ASCII and characters of two, three and four
// bytes. Under a UTF-8 label it takes the path GMime would read as it stands.
std::string generated_utf8(std::mt19937& random) {
  static const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x20, 0x7E}, {0xA0, 0x17F}, {0x3040, 0x30FF}, {0x4E00, 0x9FFF}, {0x1F600, 0x1F64F}};
  std::string out;
  const int count = std::uniform_int_distribution<int>(1, 8)(random);
  for (int i = 0; i < count; ++i) {
    const auto& [first, last] =
        ranges[std::uniform_int_distribution<std::size_t>(0, ranges.size() - 1)(random)];
    append_utf8(out, std::uniform_int_distribution<char32_t>(first, last)(random));
  }
  return out;
}

// How a row writes its words: Q, or base64 padded as RFC 2047 asks, without
// its padding, or with more than it needs; and the label as written, with
// blanks around it, or in capitals.
enum class Form { q, padded, unpadded, over_padded };
enum class Spelling { plain, blanks, capitals };

std::string base64_in(const std::string& bytes, Form form) {
  std::string encoded = base64(bytes);
  if (form == Form::unpadded) encoded.erase(encoded.find_last_not_of('=') + 1);
  if (form == Form::over_padded) encoded += "==";
  return encoded;
}

std::string encoded_word(const std::string& label, const std::string& bytes, Form form, Spelling spelling) {
  std::string written = label;
  if (spelling == Spelling::blanks) written = " " + label + "\t";
  if (spelling == Spelling::capitals) {
    for (char& c : written) c = g_ascii_toupper(c);
  }
  const std::string payload = form == Form::q ? "?Q?" + q_encoded(bytes) : "?B?" + base64_in(bytes, form);
  return "=?" + written + payload + "?=";
}

// Words as mailers write them besides RFC 2047's form: base64 without its
// padding or with too much, labels with blanks around them, a character cut
// between unpadded words. Each reads whole, as Python's parser reads it, in
// the subject, the sender's name and the attachment's names (an encoded
// word, one cut across RFC 2231 sections, one with text after it), in the
// list and the reader; and so does a text whose base64 is unpadded.
TEST(CharsetLabels, EveryWordReadsToItsLastByte) {
  struct Case {
    std::string word;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"=?utf-8?B?SGVsbG8gV29ybGQ?=", "Hello World"},
      {"=?utf-8?B?Q2Fmw6k?=", "Café"},
      {"=?utf-8?B?w6k?=", "é"},
      {"=?UTF-8?b?w6k===?=", "é"},
      {"=?utf-8?B?Q2Fm?= =?utf-8?B?w6k?=", "Café"},
      {"=?utf-8?B?Q2Fmww?=\t=?utf8?B?qQ?=", "Café"},
      {"=? shift_JIS ?B?h0CHiiCDZYNYg2c=?=", "①㈱ テスト"},
      {"=?\tShift_JIS?B?h0CHiiCDZYNYg2c?=", "①㈱ テスト"},
      {"=?utf-8?Q?Caf=C3=A9_cr=C3=A8me?=", "Café crème"},
      {"=? utf-8 ?q?Caf=C3=A9?=", "Café"},
      {"=?iso-8859-1?Q?Caf=E9?= =?utf-8?B?IGNyw6htZQ?=", "Café crème"},
      // A broken sequence is one mark and no more; a word in UTF-8 that
      // holds none is the Windows-1252 its sender meant; a NUL is a mark.
      {"=?utf-8?B?5pel5pys6Kq?=", "日本�"},
      {"=?utf-8?Q?=E6=97?= =?iso-8859-1?Q?=E9?=", "�é"},
      {"=?utf-8?B?Y2Fm6Q?=", "café"},
      {"=?utf-8?Q?a=00b?=", "a�b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The word cut in two at its payload's middle, for RFC 2231 sections.
    const std::size_t cut = c.word.find('?', c.word.find('?', 2) + 1) + 3;
    std::string raw = "From: " + c.word + " <sender@example.org>\r\nSubject: " + c.word + "\r\n";
    raw += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    raw += "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64_in(c.text, Form::unpadded) + "\r\n";
    raw += "--b\r\nContent-Type: application/pdf; name=\"" + c.word + ".pdf\"\r\n\r\n%PDF\r\n";
    raw += "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"" + c.word +
           "\"\r\n\r\n%PDF\r\n";
    raw += "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*0=\"" +
           c.word.substr(0, cut) + "\";\r\n filename*1=\"" + c.word.substr(cut) +
           "\"\r\n\r\n%PDF\r\n--b--\r\n";
    const std::vector<std::string> files = {c.text + ".pdf", c.text, c.text};

    FetchRecord record;
    record.uid = 1;
    record.body = ImapBytes(raw);
    const MessageSummary summary = build_message_summary("acc", "INBOX", record);
    EXPECT_EQ(summary.subject, c.text);
    EXPECT_EQ(name_of(summary.from), c.text);

    auto parsed = parse_message(raw);
    ASSERT_TRUE(parsed.ok()) << format_command_error(parsed.error());
    const MessageDetail detail = build_message_detail({"acc", "INBOX", 1}, *parsed, {});
    EXPECT_EQ(detail.subject, c.text);
    EXPECT_EQ(name_of(detail.from), c.text);
    std::vector<std::string> names;
    for (const auto& attachment : detail.attachments) names.push_back(attachment.filename);
    EXPECT_EQ(names, files);
    EXPECT_EQ(detail.text, c.text);
  }
}

// Base64 as some mailers write it: the bytes encoded piece by piece, each
// piece padded, a line each.
std::string base64_in_pieces(const std::string& bytes, std::size_t piece) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += piece) out += base64(bytes.substr(i, piece)) + "\r\n";
  return out;
}

// Bodies read as their senders wrote them though a little is wrong in them:
// a stray or cut byte costs one mark, not the text; base64 written in padded
// pieces reads to its last piece; a quoted-printable escape cut off at the
// end is kept as written. Content that cannot be decoded whole never passes
// for whole: a text shows a mark where bytes are missing, and an attachment
// cannot be saved.
TEST(CharsetLabels, BodiesLoseOnlyWhatIsBroken) {
  std::string file;
  for (int i = 0; i < 1000; ++i) file.push_back(static_cast<char>(i * 7 % 256));
  struct Case {
    const char* name;
    std::string type;
    std::string encoding;
    std::string content;               // as it travels
    std::optional<std::string> reads;  // the reader's text, or the saved file; none: saving fails
    bool attached = false;
  };
  const std::vector<Case> cases = {
      {"a stray byte in a signature", "text/plain; charset=utf-8", "8bit",
       "Grüße aus Köln\r\n-- \r\nJürgen\xA0Schmidt", "Grüße aus Köln\n-- \nJürgen�Schmidt"},
      {"the last character cut", "text/plain; charset=utf-8", "8bit", "Grüße, 5 \xE2\x82", "Grüße, 5 �"},
      {"an HTML part with a stray byte", "text/html; charset=utf-8", "8bit", "<p>Grüße\xA0" "aus Köln</p>",
       "<p>Grüße�aus Köln</p>"},
      {"Latin-1 labelled UTF-8", "text/plain; charset=utf-8", "8bit", "Gr\xFC\xDF" "e aus K\xF6ln",
       "Grüße aus Köln"},
      {"base64 text in padded pieces, characters cut between them", "text/plain; charset=utf-8", "base64",
       base64_in_pieces("Grüße aus Köln, Jürgen", 5), "Grüße aus Köln, Jürgen"},
      {"a base64 attachment in padded pieces", "application/octet-stream", "base64",
       base64_in_pieces(file, 55), file, true},
      {"base64 text with a piece of one letter", "text/plain; charset=utf-8", "base64",
       "QUJDR=\r\nREVG\r\nR\r\n", "ABC�DEF�"},
      {"a base64 attachment with a piece of one letter", "application/octet-stream", "base64",
       "QUJD\r\nR\r\n", std::nullopt, true},
      {"a quoted-printable escape cut off at the end", "text/plain; charset=utf-8", "quoted-printable",
       "Gr=C3=BC=C3=9Fe,\r\nEnde.=4", "Grüße,\nEnde.=4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = "From: ann@example.org\r\nSubject: Body\r\nMIME-Version: 1.0\r\n";
    raw += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
    raw += "Content-Type: " + c.type + "\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n";
    if (c.attached) raw += "Content-Disposition: attachment; filename=file.bin\r\n";
    raw += "\r\n" + c.content + "\r\n--b--\r\n";
    auto parsed = parse_message(raw);
    ASSERT_TRUE(parsed.ok()) << format_command_error(parsed.error());
    if (c.attached) {
      auto saved = attachment_at(*parsed, 0);
      EXPECT_EQ(saved.ok(), c.reads.has_value());
      if (saved.ok() && c.reads) {
        EXPECT_EQ(saved->data, *c.reads);
      }
      continue;
    }
    const MessageDetail detail = build_message_detail({"acc", "INBOX", 1}, *parsed, {});
    EXPECT_EQ(c.type.starts_with("text/html") ? detail.html : detail.text, c.reads);
  }
}

// A header's encoded word reads as the same bytes in a body of that charset,
// in the subject, the sender's name and an attachment's name, in the list
// and the reader: each mark where the body has one, never a "?" of GMime's,
// and every byte of the payload, however its base64 is padded and however
// its label is spelt. The body is labelled as the label is usually written;
// its base64 is padded or not as the words are.
TEST(CharsetLabels, EncodedWordsReadAsTheSameBytesInABody) {
  std::mt19937 random(77);
  std::size_t generated = 0;
  std::size_t compared = 0;
  constexpr int rows = 24;
  for (const std::string& label : known_labels()) {
    SCOPED_TRACE(label);
    for (int i = 0; i < rows; ++i) {
      ++generated;
      // Bytes of all kinds in the first half, valid UTF-8 in the second.
      const std::string bytes = i < rows / 2 ? generated_text(random) : generated_utf8(random);
      // Each place takes every form and spelling in turn.
      const auto word = [&](int place) {
        return encoded_word(label, bytes, static_cast<Form>((i + place) % 4),
                            static_cast<Spelling>((i / 4) % 3));
      };
      std::string raw = "From: " + word(1) + " <sender@example.org>\r\nSubject: " + word(0) + "\r\n";
      raw += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
      raw += "--b\r\nContent-Type: text/plain; charset=\"" + label +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64_in(bytes, static_cast<Form>((i + 3) % 4)) + "\r\n";
      raw += "--b\r\nContent-Type: application/octet-stream\r\n";
      raw += "Content-Disposition: attachment; filename=\"" + word(2) + "\"\r\n\r\nx\r\n--b--\r\n";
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
