#pragma once
// Unicode text helpers shared by the storage, mail and command layers.
// Texts are UTF-8; invalid bytes never make these helpers fail.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Whether the code point has the Unicode White_Space property (space, tab,
// line feed, U+00A0, U+2028, U+3000 and the rest).
bool is_white_space(char32_t c);

// The text without White_Space characters at either end; a view into `text`.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-case mapping in the root locale (so "İ" becomes "i̇" and a
// word-final "Σ" becomes "ς", independent of the user's language). Invalid
// UTF-8 sequences come out as U+FFFD.
std::string to_lower_full(std::string_view text);

// trim_white_space, then to_lower_full: the cleaning of addresses and keys.
std::string trim_and_lower(std::string_view text);

// Number of characters (code points); an invalid byte counts as one.
std::size_t count_chars(std::string_view text);

// The longest prefix of at most `max_chars` characters; never splits a
// multi-byte character. A view into `text`.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that does not end inside a
// multi-byte character. A view into `text`.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);

// C0 controls (U+0000 to U+001F), DEL and C1 controls (U+007F to U+009F).
bool is_control(char32_t c);

// Whether `text` starts with `prefix`, ASCII letters compared without case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// Decodes the character at `pos` and moves `pos` past it; an invalid byte is
// consumed alone and read as U+FFFD, as count_chars counts it.
char32_t next_char(std::string_view text, std::size_t& pos);

// As next_char, but none for a byte that does not start a well-formed
// sequence (broken, overlong, a surrogate, past U+10FFFF); `pos` then moves
// past that byte alone.
std::optional<char32_t> decode_char(std::string_view text, std::size_t& pos);

template <typename Visit>
void for_each_char(std::string_view text, Visit visit) {
  std::size_t pos = 0;
  while (pos < text.size()) visit(next_char(text, pos));
}

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The same form written at `to`, which has room for four bytes; returns the
// end of what was written. utf8_length gives its length in advance.
char* write_utf8(char* to, char32_t c);
std::size_t utf8_length(char32_t c);

// Whether the text is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

}  // namespace tw
