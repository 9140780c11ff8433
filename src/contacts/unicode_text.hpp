#pragma once
// Text rules shared by the contact book and the attachment files: trimming
// removes Unicode White_Space, lower-casing is the full Unicode mapping.
// Text that is not valid UTF-8 is read with U+FFFD in place of each
// ill-formed sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

bool is_white_space(char32_t c);
// C0 controls, DEL and C1 controls.
bool is_control(char32_t c);

// Decodes the character at `pos` and moves `pos` past it.
char32_t next_char(std::string_view text, std::size_t& pos);

template <typename Visit>
void for_each_char(std::string_view text, Visit visit) {
  std::size_t pos = 0;
  while (pos < text.size()) visit(next_char(text, pos));
}

bool is_valid_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

std::string_view trim_white_space(std::string_view text);
std::string lowercase_full(std::string_view text);

}  // namespace tw
