/*
 * Converts mailbox names between UTF-8 and modified UTF-7. Encoding gathers characters outside
 * printable ASCII as UTF-16 units in a pending list, which utf7_flush_run writes as one base64 run
 * before the next printable character or at the end. Decoding goes from one "&" to the next "-",
 * and copies a run it cannot decode through unchanged.
 */
#include "imap/utf7.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "imap/text.hpp"

namespace tw {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return values;
}

// Maps a byte to its 6-bit value, or -1 outside the alphabet. "=" maps to -1 too, so padding is
// accepted only at the end, where decode_base64 strips it first.
constexpr auto VALUES = make_values();

// The bytes of a run, or nothing when it is not base64 in this alphabet:
// a character outside it, a length no encoding yields, or wrong padding.
// Unused low bits of the last character are ignored.
std::optional<std::string> decode_base64(std::string_view run) {
  std::size_t padding = 0;
  while (!run.empty() && run.back() == '=') {
    run.remove_suffix(1);
    ++padding;
  }
  const std::size_t rest = run.size() % 4;
  // One leftover character carries 6 bits, too few for a byte; two or three leave one or two
  // bytes.
  if (rest == 1) return std::nullopt;
  if (padding != 0 && (rest == 0 || padding != 4 - rest)) return std::nullopt;
  std::string out;
  out.reserve(run.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : run) {
    const int v = VALUES[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// Does nothing when no units are pending, so callers may flush before each printable character.
// U+00E9 gives bytes 00 E9, split into 0, 14 and 36, and is written "&AOk-".
void utf7_flush_run(std::vector<char16_t>& pending, std::string& out) {
  if (pending.empty()) return;
  out.push_back('&');
  std::uint32_t bits = 0;
  int count = 0;
  auto put_byte = [&](unsigned byte) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(ALPHABET[(bits >> count) & 0x3F]);
    }
  };
  for (char16_t unit : pending) {
    put_byte(unit >> 8);
    put_byte(unit & 0xFF);
  }
  // Fills the last 2 or 4 bits up to six with zeros on the right; no "=" is written.
  if (count > 0) out.push_back(ALPHABET[(bits << (6 - count)) & 0x3F]);
  out.push_back('-');
  pending.clear();
}

std::string utf7_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<char16_t> pending;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c >= 0x20 && c <= 0x7E) {
      utf7_flush_run(pending, out);
      out.push_back(static_cast<char>(c));
      // A literal "&" is written "&-", since a bare one would open a run.
      if (c == '&') out.push_back('-');
    } else if (c >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
      const char32_t v = c - 0x10000;
      pending.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      pending.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      pending.push_back(static_cast<char16_t>(c));
    }
  }
  utf7_flush_run(pending, out);
  return out;
}

std::string utf7_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    const auto dash = text.find('-', amp + 1);
    if (dash == std::string_view::npos) {
      // No closing "-": the text from this "&" on is appended as it stands after the loop.
      pos = amp;
      break;
    }
    pos = dash + 1;
    if (dash == amp + 1) {
      out.push_back('&');
      continue;
    }
    const auto bytes = decode_base64(text.substr(amp + 1, dash - amp - 1));
    // UTF-16 units take two bytes each, so an odd count rejects the whole run.
    if (!bytes || bytes->size() % 2 != 0) {
      out.append(text.substr(amp, dash - amp + 1));
      continue;
    }
    for (std::size_t i = 0; i < bytes->size(); i += 2) {
      const char16_t unit = static_cast<char16_t>((static_cast<unsigned char>((*bytes)[i]) << 8) |
                                                  static_cast<unsigned char>((*bytes)[i + 1]));
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes->size()) {
        const char16_t low = static_cast<char16_t>((static_cast<unsigned char>((*bytes)[i + 2]) << 8) |
                                                   static_cast<unsigned char>((*bytes)[i + 3]));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit - 0xD800) << 10) | (low - 0xDC00)));
          i += 2;
          continue;
        }
      }
      // A surrogate left unpaired becomes U+FFFD in append_utf8.
      append_utf8(out, unit);
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace tw
