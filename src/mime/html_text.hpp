#pragma once
// HTML rendered as plain text, for the text view of HTML-only mail.

#include <string>
#include <string_view>

namespace tw {

// Tags dropped (with the contents of script, style, head and title), line
// breaks where blocks end, entities decoded, runs of blanks collapsed.
// Linear in the input, whatever it holds.
std::string html_to_text(std::string_view html);

}  // namespace tw
