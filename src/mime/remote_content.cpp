/*
 * One unanchored, case-insensitive search over the raw HTML, without parsing it: src="//host/a"
 * matches, src="cid:a" does not.
 */
#include "mime/remote_content.hpp"

namespace tw {

const re2::RE2& remote_content_regex() {
  static const re2::RE2 pattern(
      R"re((?i)(?:src|srcset|background|poster)\s*=\s*["']?\s*(?:https?:)?//|url\(\s*["']?\s*(?:https?:)?//|@import\s+["']\s*(?:https?:)?//)re");
  return pattern;
}

bool has_remote_content(std::string_view html) {
  return re2::RE2::PartialMatch(re2::StringPiece(html.data(), html.size()), remote_content_regex());
}

}  // namespace tw
