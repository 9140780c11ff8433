#pragma once
// Texts that only the encoding browsers read their charset label as holds,
// and a message that carries one in every place a text can be: read by the
// charset tests through the list and the reader, from a string and from the
// testbed's Dovecot.

#include <glib.h>

#include <string>
#include <vector>

namespace tw::test {

struct CharsetSample {
  const char* label;
  std::string bytes;
  std::string text;
};

// Text that only the encoding browsers read the label as holds.
inline const std::vector<CharsetSample>& samples() {
  // clang-format off
  static const std::vector<CharsetSample> all = {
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
      // GB18030's four-byte forms, of the BMP and beyond, in text labelled
      // GB2312 or GBK, and its lone euro byte.
      {"GB2312", "S \xD6\xD0\xCE\xC4 \x81\x30\x87\x32\x81\x30\x89\x30 \x94\x39\xFC\x36", "S 中文 ÄÖ 😀"},
      {"GBK", "\x95\x32\x82\x36 \xA8\xBF", "𠀀 ǹ"},
      {"GB18030", "S Euro \x80 5", "S Euro € 5"},
      // KOI8-U read as KOI8-RU: the short U of Belarusian, not box drawing.
      {"KOI8-U", "S \xF5\xCB\xD2\xC1\xA7\xCE\xC1 \xAE", "S Україна ў"},
      {"koi8-ru", "\xBE\xE2", "ЎБ"},
      // NEC's row 13 in EUC-JP.
      {"euc-jp", "\xB2\xF1\xB5\xC4\xAD\xA1", "会議①"},
  };
  // clang-format on
  return all;
}

inline std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

inline std::string percent_encoded(const std::string& bytes) {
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
inline std::string message_of(const CharsetSample& sample, const std::string& to = "bob@example.org") {
  const std::string label = sample.label;
  const std::string word = "=?" + label + "?B?" + base64(sample.bytes) + "?=";
  std::string raw = "From: " + word + " <sender@example.org>\r\nTo: " + to + "\r\n";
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

}  // namespace tw::test
