#pragma once
// The program's entries in the desktop's XDG files: its desktop entry (the
// mailto: handler), the user's default-application choice in mimeapps.list
// and the autostart entry for start at login.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.hpp"

namespace tw {

// One argument of an Exec line, quoted by the Desktop Entry rules: inside
// double quotes, with '"', '`', '$' and '\' escaped by a backslash, and '%'
// doubled. The string escape of the file format (a backslash doubled) is
// applied on top, as the file is read that way first.
std::string quote_exec_argument(std::string_view argument);

// $XDG_DATA_HOME/applications, $XDG_CONFIG_HOME, $XDG_CONFIG_HOME/autostart,
// with the XDG defaults below the home folder.
std::filesystem::path user_applications_dir();
std::filesystem::path user_config_dir();
std::filesystem::path autostart_dir();

// The mimeapps.list files in the order the XDG rules read them: the user's
// config folder, the system's config folders, the user's data applications
// folder, the system's data applications folders; desktop-specific files
// ($XDG_CURRENT_DESKTOP) before the general one in each folder.
std::vector<std::filesystem::path> mimeapps_search_path();

// The first desktop entry named for `mime_type` in [Default Applications]
// along the search path; empty when none names one.
std::string default_application(std::string_view mime_type);

// Sets `desktop_id` as the user's default for `mime_type` in the user's
// mimeapps.list, keeping every other line of the file.
Result<void> set_default_application(std::string_view mime_type, std::string_view desktop_id);

// Brings the desktop's MIME cache of an applications folder (mimeinfo.cache)
// up to date with update-desktop-database, so that the desktop's own choosers
// offer the entries written there. False when the tool is missing or fails;
// the entries are then found only by desktops that read them directly.
bool refresh_mime_cache(const std::filesystem::path& applications_dir);

// Writes `content` to `path` through a temporary file beside it (0644).
Result<void> write_text_file(const std::filesystem::path& path, std::string_view content);

}  // namespace tw
