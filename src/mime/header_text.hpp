#pragma once
// The cleaning of header texts and file names, for received and outgoing
// mail alike.

#include <string>
#include <string_view>

namespace tw {

// Every C0 control (tab, CR and LF included), DEL and C1 control becomes one
// space; the result is trimmed of Unicode white space. Nothing else changes,
// so a header text can never break onto a line of its own.
std::string clean_header_text(std::string_view text);
// The same for a text the caller is done with: the usual text, printable
// ASCII with nothing to trim, is kept instead of copied.
std::string clean_owned_header_text(std::string&& text);

}  // namespace tw
