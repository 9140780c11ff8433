#pragma once
// Encoded words (RFC 2047) as mailers really write them, put into a form
// GMime decodes right. Some mailers fold a long text by cutting its bytes
// between encoded words, even inside a character; each word then decodes to
// a broken piece. And Windows mailers label Windows-1252 text as ISO-8859-1
// or US-ASCII, so quotes, dashes and the euro sign (0x80 to 0x9F) would turn
// into control characters.

#include <optional>
#include <string>
#include <string_view>

namespace tw::mime {

// The value with each run of adjacent encoded words in one charset (only
// blanks between them) joined into one word, and the ISO-8859-1 and
// US-ASCII labels of words holding bytes those charsets lack relabelled as
// Windows-1252 (US-ASCII as UTF-8 when the bytes are valid UTF-8); the rest
// of the value is kept as it stands. Absent when nothing needs to change.
std::optional<std::string> mend_encoded_words(std::string_view value);

// The value of the parameter `name` ("filename", "name") in a Content-Type
// or Content-Disposition value (unfolded), decoded to UTF-8, when its first
// occurrence (the one the MIME parser takes) is written in a form the parser
// misreads: RFC 2231 sections, which may come in any order and may split a
// character, or an RFC 2231 or RFC 2047 charset label of Windows-1252 text,
// or encoded words split inside a character. The sections are joined in the
// order of their numbers before the bytes are decoded, and labels are read
// as mend_encoded_words reads them. Absent when the parameter is missing or
// written so that the parser reads it right.
std::optional<std::string> mend_parameter(std::string_view header_value, std::string_view name);

// Whether a charset label stands for Windows-1252 in practice (ISO-8859-1,
// US-ASCII and their aliases, as browsers read them).
bool is_windows_1252_label(std::string_view charset);
// Whether the label is one of US-ASCII's names.
bool is_ascii_label(std::string_view charset);

}  // namespace tw::mime
