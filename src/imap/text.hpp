#pragma once
// Turning server bytes into text. IMAP servers send whatever bytes they like;
// the client never fails on them.

#include <string>
#include <string_view>

#include "records/unicode.hpp"  // append_utf8

namespace tw {

// The bytes as UTF-8 text: valid UTF-8 passes unchanged, and each maximal
// subpart of an ill-formed sequence becomes one U+FFFD.
std::string text_from_bytes(std::string_view bytes);

// Reads one code point of valid UTF-8 at `pos` and advances past it; an
// ill-formed sequence yields U+FFFD for its maximal subpart.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Unicode White_Space.
bool is_unicode_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// ASCII letters upper-cased, every other byte kept.
std::string ascii_upper(std::string_view text);

// The bytes as text (text_from_bytes) with ASCII letters lower-cased.
std::string ascii_lower_text(std::string_view bytes);

}  // namespace tw
