/*
 * Turns dropped text into local paths: paths_from_uri_list cuts it into lines, path_from_uri
 * accepts or rejects each URI, and rejected ones are skipped without an error.
 */
#include "platform/uri_list.hpp"

#include <optional>

#include "records/file_uri.hpp"
#include "records/unicode.hpp"

namespace tw {
namespace {

std::optional<std::string> path_from_uri(std::string_view uri) {
  constexpr std::string_view SCHEME = "file://";
  if (!starts_with_ignoring_case(uri, SCHEME)) return std::nullopt;
  std::string_view rest = uri.substr(SCHEME.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest = rest.substr(slash);
  // A bare ? or # starts a query or fragment; within a file name they come as %3F and %23.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  return percent_decode(rest);
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a final newline, npos as the length takes all that is left.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = path_from_uri(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace tw
