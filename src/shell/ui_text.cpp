/*
 * Reads the user's language from the environment and turns it into a choice between two texts or a
 * tag for the page. Both go through says_nothing and prefers_german, which keeps shell and page in
 * agreement.
 */
#include "shell/ui_text.hpp"

#include <cstdlib>

namespace tw {
namespace {

bool says_nothing(std::string_view language) {
  return language.empty() || language == "C" || language == "POSIX" || language.rfind("C.", 0) == 0;
}

}  // namespace

std::string preferred_language() {
  if (const char* list = std::getenv("LANGUAGE"); list != nullptr && list[0] != '\0') {
    const std::string_view all(list);
    // A list such as "de_AT:en" gives "de_AT"; the later items are not consulted.
    return std::string(all.substr(0, all.find(':')));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

bool prefers_german(std::string_view language) {
  if (says_nothing(language)) return true;
  // Guards the two index reads below; a single letter counts as not German.
  if (language.size() < 2) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(language[0]) == 'd' && lower(language[1]) == 'e';
}

// Returns one of the two views passed in, so the caller's text must outlive the result.
std::string_view ui_text(std::string_view german, std::string_view english) {
  return prefers_german(preferred_language()) ? german : english;
}

std::string language_tag(std::string_view language) {
  if (says_nothing(language)) return "de-DE";
  // language[_territory][.codeset][@modifier]
  std::string tag(language.substr(0, language.find_first_of(".@")));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  const bool plain = tag.size() >= 2 && tag.front() != '-' && tag.back() != '-' &&
                     tag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") ==
                         std::string::npos;
  if (!plain) return prefers_german(language) ? "de-DE" : "en";
  return tag;
}

std::string page_language_tag() { return language_tag(preferred_language()); }

}  // namespace tw
