/*
 * Decodes percent escapes in one pass over the text, giving up with no result at the first bad
 * escape. Other characters, "+" included, are copied unchanged.
 */
#include "records/file_uri.hpp"

namespace tw {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%4" has size 2 and fails at i = 0, while "%41" has size 3 and
    // passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%41" this is 4 * 16 + 1 = 65, the letter A.
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') return std::nullopt;
    out += c;
    // Skips the two digits; the loop's own increment skips the percent sign.
    i += 2;
  }
  return out;
}

}  // namespace tw
