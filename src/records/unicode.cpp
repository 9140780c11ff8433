/*
 * Decodes, classifies, trims, lower-cases, cuts and writes UTF-8 without failing on broken input.
 * Character walks go through decode_next, which moves a byte position past one well-formed
 * character or one bad byte, so loops built on it always advance and count characters alike. Its
 * INVALID marker stays inside: next_char turns it into U+FFFD and decode_char into none. ICU is
 * called only to lower-case text that holds non-ASCII bytes.
 */
#include "records/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

namespace tw {
namespace {

// Lies above U+10FFFF, so no decoded character can equal it. A U+FFFD that is really in the text
// therefore stays distinct from a decoding failure.
constexpr char32_t INVALID = 0xFFFFFFFF;
constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the character at `pos` and advances past it. A byte that does not
// start a well-formed sequence is consumed alone and yields INVALID.
char32_t decode_next(std::string_view text, std::size_t& pos) {
  // `pos` must be below text.size(); the loops here check that first, while next_char and
  // decode_char pass the duty on to their callers.
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length;
  char32_t c;
  char32_t min;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to the invalid
    // branch.
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return INVALID;
  }
  // A sequence cut off by the end of the text loses only its lead byte here; the bytes after it
  // are then decoded on their own.
  if (text.size() - pos < length) {
    ++pos;
    return INVALID;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if (!is_continuation(b)) {
      ++pos;
      return INVALID;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800. The other tests catch F4 90
  // 80 80, which gives 0x110000, and ED A0 80, which gives the surrogate 0xD800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return INVALID;
  }
  pos += length;
  return c;
}

// The start of the character that ends just before `end` (`end` > 0).
std::size_t previous_start(std::string_view text, std::size_t end) {
  // Steps back over at most three continuation bytes, then decodes forward to check that the
  // character really ends at `end`. For "A" followed by a stray 80 and `end` 2, it backs up to 0,
  // but decoding stops at 1, so the stray byte counts alone and the result is 1.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  std::size_t pos = start;
  decode_next(text, pos);
  return pos == end ? start : end - 1;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool is_white_space(char32_t c) {
  // The whole White_Space set, unchanged since Unicode 6.3 (a test holds it
  // against ICU's tables): trimming every subject and name of a folder list
  // need not bring those tables into memory.
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  if (c < 0x1680) return c == 0x85 || c == 0xA0;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x1680 || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // INVALID is not white space, so a broken byte stops the trimming at either end and is kept.
    if (!is_white_space(decode_next(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    std::size_t next = start;
    if (!is_white_space(decode_next(text, next))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_full(std::string_view text) {
  if (is_ascii(text)) {
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  }
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // toLower without a locale would use the process default, and under a Turkish one "I" would
  // become "ı", giving different keys for the same text.
  wide.toLower(icu::Locale::getRoot());
  std::string lower;
  wide.toUTF8String(lower);
  return lower;
}

std::string trim_and_lower(std::string_view text) { return to_lower_full(trim_white_space(text)); }

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) decode_next(text, pos);
  return count;
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t end = 0;
  // `end` moves by whole characters, so the cut never needs correcting; a broken byte uses up one
  // of `max_chars`.
  for (std::size_t taken = 0; end < text.size() && taken < max_chars; ++taken) decode_next(text, end);
  return text.substr(0, end);
}

std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out, and it exists because the text is longer than
  // `max_bytes`. If it is a continuation byte the cut falls inside a character: 61 C3 A9 cut to 2
  // bytes steps back to 1 and keeps only 61.
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::optional<char32_t> decode_char(std::string_view text, std::size_t& pos) {
  const char32_t c = decode_next(text, pos);
  if (c == INVALID) return std::nullopt;
  return c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // Bytes from 80 up are compared exactly, so "É" does not match "é".
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

char32_t next_char(std::string_view text, std::size_t& pos) {
  const char32_t c = decode_next(text, pos);
  return c == INVALID ? REPLACEMENT : c;
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, write_utf8(bytes, c));
}

char* write_utf8(char* to, char32_t c) {
  // utf8_length must make the same substitution, or a buffer sized by it would not match what is
  // written here.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
  if (c < 0x80) {
    *to++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *to++ = static_cast<char>(0xC0 | (c >> 6));
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *to++ = static_cast<char>(0xE0 | (c >> 12));
    *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *to++ = static_cast<char>(0xF0 | (c >> 18));
    *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return to;
}

std::size_t utf8_length(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (decode_next(text, pos) == INVALID) return false;
  }
  return true;
}

}  // namespace tw
