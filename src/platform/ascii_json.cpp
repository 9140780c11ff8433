#include "platform/ascii_json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "records/unicode.hpp"

namespace tw {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// Writes \uXXXX so that it ends just before `end`; returns where it starts.
char* put_unit_before(char* end, std::uint32_t unit) {
  char* at = end - 6;
  at[0] = '\\';
  at[1] = 'u';
  for (int i = 0; i < 4; ++i) at[2 + i] = HEX[(unit >> (12 - 4 * i)) & 0xF];
  return at;
}

bool outside(char c) { return static_cast<std::uint8_t>(c) >= 0x80; }

}  // namespace

// Escaped in place, from the back: a list reply is a megabyte, and a second
// string for the escaped text would hold both at the moment the back end's
// memory is highest. The reply is written into room larger than its text, so
// the longer text mostly fits where it already is.
void escape_non_ascii(std::string& text) {
  auto first = std::find_if(text.begin(), text.end(), outside);
  if (first == text.end()) return;
  // First the length of the escaped text; nothing is changed unless the whole
  // text is UTF-8.
  std::size_t grown = text.size();
  const std::string_view view(text);
  for (std::size_t i = static_cast<std::size_t>(first - text.begin()); i < view.size();) {
    if (!outside(view[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const auto decoded = decode_char(view, i);
    if (!decoded) return;
    grown += (*decoded > 0xFFFF ? 12 : 6) - (i - start);
  }
  const std::size_t old_size = text.size();
  text.resize(grown);
  char* const data = text.data();
  const std::size_t head = static_cast<std::size_t>(std::find_if(data, data + old_size, outside) - data);
  // Walks back over the old text, writing its escaped form from the new end.
  // The write position never falls behind the read position, so nothing not
  // yet read is overwritten.
  char* to = data + grown;
  std::size_t from = old_size;
  while (from > head) {
    std::size_t run = from;
    while (run > head && !outside(data[run - 1])) --run;
    if (run < from) {
      to -= from - run;
      std::memmove(to, data + run, from - run);
      from = run;
      continue;
    }
    // A character outside ASCII ends at `from`: back to its first byte.
    std::size_t start = from - 1;
    while ((static_cast<std::uint8_t>(data[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    const char32_t point = *decode_char(std::string_view(data, old_size), next);
    if (point > 0xFFFF) {
      to = put_unit_before(to, 0xDC00 + ((point - 0x10000) & 0x3FF));
      to = put_unit_before(to, 0xD800 + ((point - 0x10000) >> 10));
    } else {
      to = put_unit_before(to, point);
    }
    from = start;
  }
}

}  // namespace tw
