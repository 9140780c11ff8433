/*
 * Turns a key into a file name by escaping it byte by byte and shortening a long result around a
 * hash.
 */
#include "store/file_key.hpp"

#include <cstdint>

namespace tw {
namespace {

constexpr std::size_t MAX_KEY_BYTES = 120;
constexpr std::size_t KEPT_PREFIX_BYTES = 100;

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Upper-case letters are escaped, so "a" and "A" differ even where file names ignore case.
bool kept_as_is(std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_'; }

}  // namespace

std::string safe_file_key(std::string_view key) {
  static constexpr char UPPER_HEX[] = "0123456789ABCDEF";
  static constexpr char LOWER_HEX[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(key.size());
  for (const char c : key) {
    const auto b = static_cast<std::uint8_t>(c);
    if (kept_as_is(b)) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += UPPER_HEX[b >> 4];
      escaped += UPPER_HEX[b & 0xF];
    }
  }
  if (escaped.size() <= MAX_KEY_BYTES) return escaped;

  // 100 + 1 + 16 gives 117 bytes. The cut may split an escape; "~" never occurs in escaped text,
  // so a shortened name cannot equal an unshortened one.
  escaped.resize(KEPT_PREFIX_BYTES);
  escaped += '~';
  const std::uint64_t hash = fnv1a_64(key);
  for (int shift = 60; shift >= 0; shift -= 4) escaped += LOWER_HEX[(hash >> shift) & 0xF];
  return escaped;
}

}  // namespace tw
