/*
 * Appends JSON tokens to the caller's string and never clears it. String bytes are sorted by a
 * lookup table: plain runs are copied whole, class 1 bytes become escapes, and class 2 bytes go
 * through the UTF-8 check, which lets a sequence through or has it replaced. Nesting is not
 * tracked; callers place the brackets and hold the comma flag.
 */
#include "records/json_writer.hpp"

#include <charconv>

namespace tw::json {
namespace {

// 0: copied as is; 1: needs an escape; 2: start of a multi-byte sequence.
constexpr auto make_classes() {
  struct Table {
    unsigned char c[256];
  } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = 1;
  t.c[static_cast<unsigned char>('"')] = 1;
  t.c[static_cast<unsigned char>('\\')] = 1;
  for (int i = 0x80; i < 0x100; ++i) t.c[i] = 2;
  return t;
}
constexpr auto CLASSES = make_classes();

constexpr char HEX[] = "0123456789abcdef";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case 0x08:
      out += "\\b";
      return;
    case 0x09:
      out += "\\t";
      return;
    case 0x0A:
      out += "\\n";
      return;
    case 0x0C:
      out += "\\f";
      return;
    case 0x0D:
      out += "\\r";
      return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
      out.append(esc, 6);
    }
  }
}

}  // namespace

// Reads `*p` at once, so `p` must be below `end`. `invalid_len` is set only when 0 is returned.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& invalid_len) {
  const unsigned char lead = *p;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards can start no sequence, so one byte is
    // given up.
    invalid_len = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (p + i >= end) break;
    const unsigned char c = p[i];
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
  }
  if (i > need) return need + 1;
  // The byte that broke the sequence is not counted, so it is examined afresh: E2 82 41 stops at i
  // = 2, giving 2, and the 41 survives as "A". A sequence cut short by `end` is measured the same
  // way.
  invalid_len = i;
  return 0;
}

void write_string(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Covers the text and both quotes; escapes and replacements can still make the string grow.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  while (p < end) {
    const auto* run = p;
    while (p < end && CLASSES.c[*p] == 0) ++p;
    if (p > run) out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (CLASSES.c[*p] == 1) {
      append_escape(out, *p++);
      continue;
    }
    std::size_t invalid = 0;
    const std::size_t len = utf8_sequence(p, end, invalid);
    if (len) {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    } else {
      out += REPLACEMENT;
      // `invalid` is at least 1 here, so the loop always advances.
      p += invalid;
    }
  }
  out += '"';
}

void write_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

void write_u64(std::string& out, std::uint64_t value) {
  // The longest u64 has 20 digits, so the conversion cannot run out of room and its error code
  // needs no check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_i64(std::string& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_null(std::string& out) {
  out += "null";
}

void write_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out += ',';
  first = false;
  write_string(out, key);
  out += ':';
}

}  // namespace tw::json
