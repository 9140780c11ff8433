/*
 * Converts between address text as people write it and its pieces. A list is split into entries
 * that keep their quotes and brackets, and the address and the display name are each extracted
 * from such an entry; formatting goes the other way. Malformed text raises no error.
 */
#include "contacts/address_text.hpp"

#include "records/unicode.hpp"

namespace tw {

std::vector<std::string> parse_address_list(std::string_view text) {
  std::vector<std::string> entries;
  std::string current;
  bool in_quotes = false;
  bool in_brackets = false;
  auto finish = [&] {
    // The trimmed text is a view into the buffer, so it is copied out before the buffer is
    // cleared. Blank entries are dropped: "a,,b" gives two.
    std::string_view trimmed = trim_white_space(current);
    if (!trimmed.empty()) entries.emplace_back(trimmed);
    current.clear();
  };
  // Every delimiter is ASCII, so walking bytes never splits a character.
  for (char c : text) {
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == '<') {
      in_brackets = true;
    } else if (c == '>') {
      in_brackets = false;
    } else if ((c == ',' || c == ';') && !in_quotes && !in_brackets) {
      // Splits only outside quotes and brackets: "Doe, Jo" <jo>; kim gives two entries, as the
      // quoted comma stays text.
      finish();
      continue;
    }
    current += c;
  }
  // The last entry has no delimiter behind it.
  finish();
  return entries;
}

std::string extract_address(std::string_view entry) {
  std::string_view inner = entry;
  // The last opening bracket counts, and without a closing one after it the whole entry is taken.
  // In Jo <a@b> the brackets sit at 3 and 7, leaving 3 characters.
  if (auto open = entry.rfind('<'); open != std::string_view::npos) {
    if (auto close = entry.find('>', open + 1); close != std::string_view::npos) {
      inner = entry.substr(open + 1, close - open - 1);
    }
  }
  inner = trim_white_space(inner);
  while (!inner.empty() && inner.front() == '"') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
  std::string address;
  for_each_char(inner, [&](char32_t c) {
    // Drops white space inside the address too, so "a @b" becomes "a@b".
    if (!is_white_space(c) && !is_control(c)) append_utf8(address, c);
  });
  return address;
}

std::optional<std::string> extract_display_name(std::string_view entry) {
  auto open = entry.rfind('<');
  if (open == std::string_view::npos) return std::nullopt;
  // White space, a tab or a line break among it, parts words: each run of
  // it is one blank.
  std::string cleaned;
  bool blank = false;
  for_each_char(trim_white_space(entry.substr(0, open)), [&](char32_t c) {
    if (is_white_space(c)) {
      blank = true;
    } else if (c != U'"' && !is_control(c)) {
      // The blank is written only ahead of a further kept character, so a run at the end adds
      // none.
      if (blank) cleaned.push_back(' ');
      blank = false;
      append_utf8(cleaned, c);
    }
  });
  // A second trim is needed for a name like " Jo", where the opening quote shielded the blank from
  // the first.
  std::string_view name = trim_white_space(cleaned);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::string format_address(const Address& address) {
  if (!address.name) return address.address.str();
  const std::string_view name = *address.name;
  std::string entry;
  // These characters would mislead the splitter or the extractors, so the name is quoted. Its own
  // quotes are left out, since each would flip the splitter's quote state.
  if (name.find_first_of(",<>\";@") != std::string::npos) {
    entry += '"';
    for (char c : name) {
      if (c != '"') entry += c;
    }
    entry += '"';
  } else {
    entry += name;
  }
  entry += " <";
  entry += address.address;
  entry += '>';
  return entry;
}

}  // namespace tw
