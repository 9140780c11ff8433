#pragma once
// Dialog answers as local paths: the desktop may hand back a file: URL
// where a path was asked for.

#include <optional>
#include <string>
#include <string_view>

namespace tw::commands {

// An absolute path is taken as it is. A file: URL with no host or the host
// "localhost" gives its percent-decoded path. Anything else (another host,
// another scheme, a relative path, an encoded NUL or slash-less path) is
// not a local file and gives none.
std::optional<std::string> local_path_of(std::string_view entry);

}  // namespace tw::commands
