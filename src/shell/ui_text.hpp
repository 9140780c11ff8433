#pragma once
// The one rule that picks the language of the program's texts: German when
// the user's first preferred language is German or cannot be told, English
// otherwise. The shell's own texts (tray menu, tooltip, notifications) ask it
// at every call; the page is given the same language once, as its tag.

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

// The language tag of one language name: "de_AT.UTF-8" gives "de-AT", "en"
// stays "en". A name that says nothing gives "de-DE", as the texts are German
// then; a name that makes no tag gives "de-DE" or "en" by the rule above.
std::string language_tag(std::string_view language);

// The tag the web page is told as its language: language_tag of
// preferred_language(), so that page and shell speak the same language.
std::string page_language_tag();

}  // namespace tw
