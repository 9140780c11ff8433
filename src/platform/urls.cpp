/*
 * Builds the program's asset URLs and recognises internal ones by their scheme alone.
 */
#include <cctype>
#include <string>

#include "platform/app.hpp"

namespace tw {

bool is_internal_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (const char c : url.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    // A character no scheme may hold ends the test, so "/a:b" is not internal.
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
    // Lower case makes "ABOUT:blank" match too.
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  return scheme == ASSET_SCHEME || scheme == "about";
}

std::string asset_url(std::string_view path) {
  return std::string(ASSET_SCHEME) + "://localhost" + std::string(path);
}

}  // namespace tw
