#pragma once
// The "text/uri-list" of a file drop (RFC 2483): one URI per line, lines
// starting with '#' are comments. Only local file URIs give paths.

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The local paths of the list's file URIs, in order. A URI of another
// scheme, of another host than "localhost", or whose escapes are broken or
// decode to a NUL byte is left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace tw
