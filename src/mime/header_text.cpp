#include "mime/header_text.hpp"

#include "records/unicode.hpp"

namespace tw {

std::string clean_header_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    if (is_control(c)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return std::string(trim_white_space(out));
}

}  // namespace tw
