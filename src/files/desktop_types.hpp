#pragma once
// What the desktop makes of a file it is asked to open. It takes the type
// from the name when the name decides it, and from the content otherwise
// (no extension, or one it does not know), so an attachment without a telling
// name can still open as a page or a program.

#include <string_view>

namespace tw {

// Whether a file named `name` holding `content` would be opened as a type
// that a name with an extension of RISKY_EXTENSIONS gets, because its name
// leaves the type to the content. A name that decides the type alone gives
// false: its extension is what RISKY_EXTENSIONS is compared with.
bool content_opens_as_risky_type(std::string_view name, std::string_view content);

}  // namespace tw
