/*
 * Writes log lines to standard error and turns paths into text that is valid UTF-8. display_path
 * walks the raw bytes by the signed lengths from utf8_sequence: a positive one is copied, a
 * negative one is replaced.
 */
#include "store/diagnostic.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tw {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at `i`, or the length of
// the maximal ill-formed prefix as a negative number (at least -1).
int utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  int length = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // These bounds hold for the second byte only: they shut out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    if (i + k >= s.size()) return -k;
    const std::uint8_t b = byte(i + k);
    // The offending byte is not counted, so it is read again as a possible start: E2 82 41 gives
    // -2, then "A".
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return -k;
  }
  return length;
}

}  // namespace

void log_line(std::string_view area, std::string_view message) {
  std::string line;
  line.reserve(area.size() + message.size() + 1);
  line += area;
  line += message;
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed write drops the rest of the line, as there is nowhere left to report it.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string display_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string text;
  text.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const int n = utf8_sequence(raw, i);
    if (n > 0) {
      text.append(raw, i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      text += REPLACEMENT;
      i += static_cast<std::size_t>(-n);
    }
  }
  return text;
}

}  // namespace tw
