/*
 * Decodes UTF-8 strictly and builds text repair, space trimming and ASCII case changes on that.
 * The decoder advances a caller's position past one code point or one malformed stretch, which it
 * reports as U+FFFD. Repair and trimming step through their input with it, so they agree on where
 * each character ends. Nothing here keeps state between calls.
 */
#include "imap/text.hpp"

#include <cstdint>
#include <cstring>

namespace tw {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The length of the well-formed sequence a lead byte starts and the range its
// second byte must fall in (Unicode Table 3-7); 0 for a byte that never leads.
struct Lead {
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};

Lead lead_of(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Length of the leading run of ASCII bytes.
std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    // Copying the bytes out avoids an unaligned read through a cast pointer.
    std::memcpy(&word, bytes.data() + i, 8);
    // A set top bit marks a non-ASCII byte; the loop below then finds which of the eight it is.
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

// `pos` must be below `text.size()`; each call moves it forward by at least one byte, so loops
// over it end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto b = static_cast<std::uint8_t>(text[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  const Lead lead = lead_of(b);
  if (lead.length == 0) {
    ++pos;
    return REPLACEMENT;
  }
  // Keeps the lead's payload bits: 0xE2 has length 3, so the mask is 0x0F and 0x02 remains.
  char32_t cp = b & (0x7F >> lead.length);
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < lead.length; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return REPLACEMENT;
    }
    const auto c = static_cast<std::uint8_t>(text[i]);
    const std::uint8_t low = k == 1 ? lead.low : 0x80;
    const std::uint8_t high = k == 1 ? lead.high : 0xBF;
    if (c < low || c > high) {
      // The offending byte is not consumed, since it may start a character: E2 41 gives U+FFFD,
      // then "A".
      pos = i;
      return REPLACEMENT;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  pos = i;
  return cp;
}

std::string text_from_bytes(std::string_view bytes) {
  std::size_t pos = ascii_prefix(bytes);
  if (pos == bytes.size()) return std::string(bytes);
  std::string out(bytes.substr(0, pos));
  // One bad byte grows to three, so the output can outgrow the input.
  out.reserve(bytes.size() + 8);
  while (pos < bytes.size()) {
    const std::size_t ascii = ascii_prefix(bytes.substr(pos));
    out.append(bytes.substr(pos, ascii));
    pos += ascii;
    if (pos == bytes.size()) break;
    const std::size_t start = pos;
    // A U+FFFD read from the input is written back as the same three bytes.
    if (next_code_point(bytes, pos) == REPLACEMENT) {
      append_utf8(out, REPLACEMENT);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // Scans forward because decoding must start at a lead byte; `end` stays behind the last
  // non-space, so " a b " yields begin 1, end 4.
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_unicode_space(next_code_point(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Repairs first; bytes of multi-byte characters are all 0x80 or above, so the loop leaves them
// alone.
std::string ascii_lower_text(std::string_view bytes) {
  std::string text = text_from_bytes(bytes);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace tw
