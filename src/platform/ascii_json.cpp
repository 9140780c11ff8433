#include "platform/ascii_json.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "records/unicode.hpp"

namespace tw {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_unit(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

}  // namespace

void escape_non_ascii(std::string& text) {
  const auto outside = [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; };
  auto first = std::find_if(text.begin(), text.end(), outside);
  if (first == text.end()) return;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  out.append(text.begin(), first);
  for (std::size_t i = static_cast<std::size_t>(first - text.begin()); i < text.size();) {
    if (!outside(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t next = i;
    const auto decoded = decode_char(text, next);
    if (!decoded) return;
    const std::uint32_t point = *decoded;
    if (point > 0xFFFF) {
      append_unit(out, 0xD800 + ((point - 0x10000) >> 10));
      append_unit(out, 0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      append_unit(out, point);
    }
    i = next;
  }
  text = std::move(out);
}

}  // namespace tw
