#pragma once
// Where the running program's file is, for starting it again later: a
// restart, the autostart entry, the mailto: handler's desktop entry.

#include <filesystem>
#include <string_view>

#include "records/error.hpp"

namespace tw {

// The file that the kernel's link text for a running executable
// (/proc/self/exe) names. Once a package manager has replaced the file while
// the program runs, the kernel adds " (deleted)" to the path; when a file is
// at the path without it (the upgraded program), that path is the answer.
// Otherwise the text is the path as it stands, which is also how a file whose
// own name ends in " (deleted)" reads.
std::filesystem::path program_file_from_link(std::string_view link_text);

// The running program's file, read from /proc/self/exe as above; "unknown"
// with the system's text when the link cannot be read.
Result<std::filesystem::path> running_program_file();

}  // namespace tw
