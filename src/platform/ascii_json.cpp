#include "platform/ascii_json.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tw {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_unit(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

// The code point of the sequence starting at `i` (not ASCII), and its length;
// none for a broken, overlong or surrogate sequence or one past U+10FFFF.
std::optional<std::pair<std::uint32_t, std::size_t>> decode(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length = 0;
  std::uint32_t point = 0;
  std::uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
  return std::pair{point, length};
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
    const auto decoded = decode(text, i);
    if (!decoded) return;
    const auto [point, length] = *decoded;
    if (point > 0xFFFF) {
      append_unit(out, 0xD800 + ((point - 0x10000) >> 10));
      append_unit(out, 0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      append_unit(out, point);
    }
    i += length;
  }
  text = std::move(out);
}

}  // namespace tw
