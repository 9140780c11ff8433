#pragma once
// Puts new contents in place of a file in one step: a temporary file beside
// it is written, synced and given its mode, then renamed over it, so a crash
// leaves either the old or the new file, never a part of one.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "records/error.hpp"

namespace tw {

// A symbolic link is followed: the file it names is replaced. Failures are
// "storage" with the system's text.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

}  // namespace tw
