/*
 * Turns one dialog answer into a local path. A file: URL is taken apart from the left, scheme,
 * host, then path, and the first part that does not fit ends the work with none.
 */
#include "commands/file_url.hpp"

#include "records/file_uri.hpp"
#include "records/unicode.hpp"

namespace tw::commands {

std::optional<std::string> local_path_of(std::string_view entry) {
  if (entry.empty()) return std::nullopt;
  if (entry.front() == '/') {
    if (entry.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(entry);
  }
  constexpr std::string_view scheme = "file://";
  if (!starts_with_ignoring_case(entry, scheme)) return std::nullopt;
  std::string_view rest = entry.substr(scheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  // The size test turns the prefix match into a whole match: "localhost.example" has 17 characters
  // and is refused.
  if (!host.empty() && !(host.size() == 9 && starts_with_ignoring_case(host, "localhost"))) return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Query and fragment are not part of a file's path.
  if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
  return percent_decode(path);
}

}  // namespace tw::commands
