#pragma once
// The program as the desktop's mailto: handler, and start at login.

#include <filesystem>
#include <string>

#include "records/error.hpp"

namespace tw {

// The desktop entry's file name, which is also its id in mimeapps.list.
inline constexpr std::string_view DESKTOP_ENTRY_ID = "com.tarnwick.mail.desktop";
inline constexpr std::string_view MAILTO_MIME_TYPE = "x-scheme-handler/mailto";

// The entry that offers `program` for mailto: links (%u receives the link).
std::string desktop_entry_text(const std::filesystem::path& program);

// Writes the desktop entry for the running program into the user's
// applications folder and refreshes that folder's MIME cache; registering
// again rewrites the same file.
Result<void> register_mail_client();

// True exactly when the mimeapps.list files, read in XDG order, name our
// entry as the mailto: handler (same text, same case).
bool is_default_mail_client();

// Records our entry as the user's mailto: handler in the user's
// mimeapps.list.
Result<void> make_default_mail_client();

// The autostart entry that starts the program with "--hidden".
std::string autostart_entry_text(const std::filesystem::path& program);
Result<void> enable_start_at_login();
Result<void> disable_start_at_login();

// The running program's file: the AppImage's own file ($APPIMAGE, absolute)
// when it runs from one, else the executable (the upgraded one once a
// package manager replaced it); an error when it cannot be told.
Result<std::filesystem::path> program_path();

}  // namespace tw
