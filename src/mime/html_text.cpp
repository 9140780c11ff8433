/*
 * Turns HTML into plain text in two passes. The first walks the input once, copying text, decoding
 * entities, dropping tags and comments and writing a newline for each block tag; newlines in the
 * source become spaces, so line breaks follow the tags and not the way the HTML was wrapped. The
 * second, tidy, collapses the blanks and empty lines the first leaves behind. The helpers share no
 * state: the first pass is driven by one position that moves forward, and decode_entity advances
 * it too.
 */
#include "mime/html_text.hpp"

#include <array>
#include <cstdint>

#include "records/unicode.hpp"

namespace tw {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The prefix must already be in lower case, since the text alone is folded, and pos must not lie
// past the end, or the unsigned subtraction would wrap around.
bool starts_with_nocase(std::string_view text, std::size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[pos + i]) != prefix[i]) return false;
  }
  return true;
}

// Tags whose end (or start) breaks the line.
bool is_block(std::string_view name) {
  static constexpr std::array<std::string_view, 22> blocks = {
      "br", "p",  "div", "tr", "li", "ul", "ol", "table", "blockquote", "pre",     "hr",
      "h1", "h2", "h3",  "h4", "h5", "h6", "dt", "dd",    "section",    "article", "header"};
  for (const auto block : blocks) {
    if (name == block) return true;
  }
  return false;
}

// Elements whose contents are not text to read.
bool is_hidden(std::string_view name) {
  return name == "script" || name == "style" || name == "head" || name == "title";
}

// Appends the character of the entity at `pos` (just after "&") and moves
// past it; an unknown entity is kept as written.
void decode_entity(std::string_view html, std::size_t& pos, std::string& out) {
  // Entity names are short; looking further would make text full of "&"
  // cost time quadratic in its length.
  const std::size_t end = html.substr(0, pos + 12).find(';', pos);
  // With pos left just after the "&", the caller goes on to copy the rest as ordinary text.
  if (end == std::string_view::npos) {
    out.push_back('&');
    return;
  }
  const std::string_view name = html.substr(pos, end - pos);
  char32_t c = 0;
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    std::uint32_t value = 0;
    bool digits = false;
    for (std::size_t i = hex ? 2 : 1; i < name.size(); ++i) {
      const char d = lower(name[i]);
      std::uint32_t digit = 0;
      if (d >= '0' && d <= '9') {
        digit = static_cast<std::uint32_t>(d - '0');
      } else if (hex && d >= 'a' && d <= 'f') {
        digit = static_cast<std::uint32_t>(d - 'a' + 10);
      } else {
        digits = false;
        break;
      }
      value = value * (hex ? 16 : 10) + digit;
      // Checking after each digit keeps value small enough that the next multiplication by 16
      // still fits 32 bits. A bad digit or too large a value clears the flag, and the entity stays
      // as written.
      digits = value <= 0x10FFFF;
      if (!digits) break;
    }
    // Zero marks an unknown entity below, so "&#0;" needs a character of its own.
    if (digits) c = value == 0 ? U'\uFFFD' : static_cast<char32_t>(value);
  } else if (name == "amp") {
    c = '&';
  } else if (name == "lt") {
    c = '<';
  } else if (name == "gt") {
    c = '>';
  } else if (name == "quot") {
    c = '"';
  } else if (name == "apos") {
    c = '\'';
  } else if (name == "nbsp") {
    // A plain space, so that tidy can collapse it with its neighbours.
    c = ' ';
  }
  if (c == 0) {
    out.push_back('&');
    return;
  }
  append_utf8(out, c);
  pos = end + 1;
}

// Blank runs become one blank, lines lose their edge blanks, and more than
// one empty line in a row becomes one.
std::string tidy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t newlines = 0;
  bool pending_space = false;
  for (const char c : text) {
    if (c == '\n') {
      pending_space = false;
      // The first two newlines of a run are written, so "a", four newlines and "b" keep one empty
      // line; newlines before any text are dropped.
      if (!out.empty() && newlines < 2) {
        out.push_back('\n');
      }
      ++newlines;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
      // The blank is held back until a visible character follows, which removes blanks at line
      // ends.
      pending_space = newlines == 0 && !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      newlines = 0;
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string raw;
  raw.reserve(html.size());
  std::size_t pos = 0;
  while (pos < html.size()) {
    const char c = html[pos];
    if (c == '&') {
      ++pos;
      decode_entity(html, pos, raw);
      continue;
    }
    if (c != '<') {
      raw.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
      ++pos;
      continue;
    }
    if (html.compare(pos, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", pos + 4);
      pos = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const std::size_t close = html.find('>', pos);
    const std::size_t tag_end = close == std::string_view::npos ? html.size() : close;
    std::size_t name_start = pos + 1;
    const bool closing = name_start < tag_end && html[name_start] == '/';
    if (closing) ++name_start;
    std::string name;
    // The name ends at the first character that is no letter or digit, so "<br/>" gives "br"; the
    // cap lies above the longest name compared, so a cut name matches none.
    for (std::size_t i = name_start; i < tag_end && name.size() < 16; ++i) {
      const char n = lower(html[i]);
      if (!((n >= 'a' && n <= 'z') || (n >= '0' && n <= '9'))) break;
      name.push_back(n);
    }
    pos = close == std::string_view::npos ? html.size() : close + 1;
    // "<p>a</p><p>b</p>" gives two newlines between a and b, hence one empty line after tidy.
    if (is_block(name)) raw.push_back('\n');
    if (!closing && is_hidden(name)) {
      // Skip to the matching end tag; the scan only moves forward.
      const std::string end_tag = "</" + name;
      while (pos < html.size() && !starts_with_nocase(html, pos, end_tag)) {
        // Searching from pos + 1 guarantees progress; the end tag itself is left for the main
        // loop.
        const std::size_t next = html.find('<', pos + 1);
        pos = next == std::string_view::npos ? html.size() : next;
      }
    }
  }
  return tidy(raw);
}

}  // namespace tw
