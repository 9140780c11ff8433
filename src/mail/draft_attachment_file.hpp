#pragma once
// Reading a picked attachment file whole. Kept apart from the IMAP side of
// the engine: the store's file errors and the network's stream errors are
// two different records of the same name.

#include <string>

#include "records/error.hpp"

namespace tw {

// The file's bytes, or "storage" with `filename` + ": " + the system's text.
// Blocks: run it on the blocking pool.
Result<std::string> read_draft_attachment_file(const std::string& path, const std::string& filename);

}  // namespace tw
