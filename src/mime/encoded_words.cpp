#include "mime/encoded_words.hpp"

#include <glib.h>

#include <vector>

#include "mime/gmime.hpp"
#include "records/unicode.hpp"

namespace tw::mime {

namespace {

struct Word {
  std::size_t begin = 0;  // at "=?"
  std::size_t end = 0;    // past "?="
  std::string_view charset;
  std::string bytes;  // the decoded payload
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Each word's payload on its own: padding and the bits after the last whole
// byte end with the word, as the sender encoded the pieces.
std::string decode_b(std::string_view payload) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : payload) {
    const int value = base64_value(c);
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

std::string decode_q(std::string_view payload) {
  std::string out;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < payload.size() && hex_value(payload[i + 1]) >= 0 &&
               hex_value(payload[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(payload[i + 1]) * 16 + hex_value(payload[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The encoded word that begins at `pos` ("=?charset?B-or-Q?payload?="), or
// nothing. The charset may carry a language ("*en"), which is dropped.
std::optional<Word> word_at(std::string_view value, std::size_t pos) {
  if (value.substr(pos, 2) != "=?") return std::nullopt;
  const std::size_t charset_end = value.find('?', pos + 2);
  if (charset_end == std::string_view::npos || charset_end == pos + 2) return std::nullopt;
  if (charset_end + 2 >= value.size() || value[charset_end + 2] != '?') return std::nullopt;
  const char encoding = value[charset_end + 1];
  if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') return std::nullopt;
  const std::size_t payload_begin = charset_end + 3;
  const std::size_t payload_end = value.find('?', payload_begin);
  if (payload_end == std::string_view::npos || payload_end + 1 >= value.size() || value[payload_end + 1] != '=') {
    return std::nullopt;
  }
  std::string_view charset = value.substr(pos + 2, charset_end - pos - 2);
  for (const char c : charset) {
    if (is_blank(c) || c == '\r' || c == '\n' || c == '=') return std::nullopt;
  }
  const std::string_view payload = value.substr(payload_begin, payload_end - payload_begin);
  for (const char c : payload) {
    if (is_blank(c) || c == '\r' || c == '\n') return std::nullopt;
  }
  charset = charset.substr(0, charset.find('*'));
  if (charset.empty()) return std::nullopt;
  Word word;
  word.begin = pos;
  word.end = payload_end + 2;
  word.charset = charset;
  word.bytes = (encoding == 'B' || encoding == 'b') ? decode_b(payload) : decode_q(payload);
  return word;
}

bool has_byte_from(std::string_view bytes, unsigned char low, unsigned char high) {
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= low && u <= high) return true;
  }
  return false;
}

// The label the joined bytes are decoded with; nothing when the sender's
// own label reads them right.
std::optional<std::string_view> better_label(std::string_view charset, std::string_view bytes) {
  if (!is_windows_1252_label(charset)) return std::nullopt;
  if (same_ascii_ignoring_case(charset, "windows-1252") || same_ascii_ignoring_case(charset, "cp1252") ||
      same_ascii_ignoring_case(charset, "x-cp1252")) {
    return std::nullopt;
  }
  if (is_ascii_label(charset)) {
    if (!has_byte_from(bytes, 0x80, 0xff)) return std::nullopt;
    return is_valid_utf8(bytes) ? "utf-8" : "windows-1252";
  }
  if (!has_byte_from(bytes, 0x80, 0x9f)) return std::nullopt;
  return "windows-1252";
}

void append_word(std::string& out, std::string_view charset, std::string_view bytes) {
  char* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  out.append("=?").append(charset).append("?B?").append(encoded).append("?=");
  g_free(encoded);
}

}  // namespace

bool is_windows_1252_label(std::string_view charset) {
  static constexpr std::string_view labels[] = {
      "ansi_x3.4-1968", "ascii",      "cp1252",   "cp819",           "csisolatin1", "ibm819",
      "iso-8859-1",     "iso-ir-100", "iso8859-1", "iso88591",       "iso_8859-1",  "iso_8859-1:1987",
      "l1",             "latin1",     "us-ascii", "us",              "windows-1252", "x-cp1252",
  };
  for (const std::string_view label : labels) {
    if (same_ascii_ignoring_case(charset, label)) return true;
  }
  return false;
}

bool is_ascii_label(std::string_view charset) {
  return same_ascii_ignoring_case(charset, "us-ascii") || same_ascii_ignoring_case(charset, "ascii") ||
         same_ascii_ignoring_case(charset, "us") || same_ascii_ignoring_case(charset, "ansi_x3.4-1968");
}

std::optional<std::string> mend_encoded_words(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return std::nullopt;
  std::string out;
  bool changed = false;
  std::size_t copied = 0;  // value[0, copied) is in out
  std::size_t pos = value.find("=?");
  while (pos != std::string_view::npos) {
    auto first = word_at(value, pos);
    if (!first) {
      pos = value.find("=?", pos + 1);
      continue;
    }
    // The words of one charset that follow with only blanks between them.
    std::vector<Word> group;
    group.push_back(std::move(*first));
    while (true) {
      std::size_t next = group.back().end;
      while (next < value.size() && is_blank(value[next])) ++next;
      auto following = word_at(value, next);
      if (!following || !same_ascii_ignoring_case(following->charset, group.front().charset)) break;
      group.push_back(std::move(*following));
    }
    std::string bytes;
    for (const Word& word : group) bytes += word.bytes;
    const auto label = better_label(group.front().charset, bytes);
    if (group.size() > 1 || label) {
      out.append(value.substr(copied, group.front().begin - copied));
      append_word(out, label ? *label : group.front().charset, bytes);
      copied = group.back().end;
      changed = true;
    }
    pos = value.find("=?", group.back().end);
  }
  if (!changed) return std::nullopt;
  out.append(value.substr(copied));
  return out;
}

}  // namespace tw::mime
