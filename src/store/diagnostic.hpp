#pragma once
// Diagnostic lines on standard error: an area in brackets, a blank, the message.

#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

// Writes `area` (e.g. "[store] "), `message` and a line break with one write,
// so lines from concurrent threads never interleave.
void log_line(std::string_view area, std::string_view message);

// A path as UTF-8 text; every ill-formed byte sequence becomes U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace tw
