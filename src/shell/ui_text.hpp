#pragma once
// The one rule that picks the language of the shell's own texts (tray menu,
// tooltip, notifications): German when the user's first preferred language
// is German or cannot be told, English otherwise. Read anew at every call.

#include <string>
#include <string_view>

namespace tw {

// The first entry of the user's language list: $LANGUAGE's first item, else
// the first of $LC_ALL, $LC_MESSAGES and $LANG that is set. Empty when none.
std::string preferred_language();

// The rule applied to one language name ("de-AT", "de_AT.UTF-8", "C", …);
// "C", "POSIX" and an empty name say nothing and give German.
bool prefers_german(std::string_view language);

std::string_view ui_text(std::string_view german, std::string_view english);

}  // namespace tw
