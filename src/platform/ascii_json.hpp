#pragma once
// A reply for the page in ASCII alone. WebKit keeps an all-ASCII string at
// one byte a character and takes it over as it is; a single character outside
// ASCII turns the whole string into two bytes a character: converted on the
// main thread, copied twice as large to the web process and parsed slower
// there. For a list of 2,000 messages with a few accented names that is tens
// of milliseconds between the reply and the page.

#include <string>

namespace tw {

// Writes every character outside ASCII of the JSON text `text` as a \u escape
// (a surrogate pair above U+FFFF), which gives the same value: outside ASCII
// JSON has characters only inside strings. Text that is not valid UTF-8 is
// left as it is.
void escape_non_ascii(std::string& text);

}  // namespace tw
