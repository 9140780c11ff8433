#pragma once
// Reading a file the user attached. Kept apart from the network headers: the
// store's IoError and the stream's share a name.

#include <string>

#include "records/error.hpp"

namespace tw {

// The whole file, or "storage" with `filename` + ": " + the system's text.
// Blocks: run it on the blocking pool.
Result<std::string> read_attachment_file(const std::string& path, const std::string& filename);

}  // namespace tw
