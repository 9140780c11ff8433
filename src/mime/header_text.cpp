#include "mime/header_text.hpp"

#include "records/unicode.hpp"

namespace tw {

namespace {

bool is_printable_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::string clean_header_text(std::string_view text) {
  // Printable ASCII, the usual case, has no controls, and a space is its only
  // white space.
  if (is_printable_ascii(text)) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
  }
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

std::string clean_owned_header_text(std::string&& text) {
  if (text.empty() || (text.front() != ' ' && text.back() != ' ' && is_printable_ascii(text))) {
    return std::move(text);
  }
  return clean_header_text(text);
}

}  // namespace tw
