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

// Whether cleaning leaves the text as it is: no C0 control or DEL byte, no
// C1 control (C2 80 to C2 9F in UTF-8), and a visible ASCII character at
// each end, so there is no white space to trim.
bool is_clean(std::string_view text) {
  const auto visible = [](char c) { return c > 0x20 && c < 0x7f; };
  if (text.empty() || !visible(text.front()) || !visible(text.back())) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7f) return false;
    if (u == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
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
  if (is_clean(text)) return std::string(text);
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
  if (text.empty() || is_clean(text)) return std::move(text);
  return clean_header_text(text);
}

}  // namespace tw
