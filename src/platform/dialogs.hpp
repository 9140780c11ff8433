#pragma once
// Native dialogs and the opener of local files, without a toolkit type in
// sight. Each call may come from any thread: the dialog is built and shown
// on the main thread without a nested main loop, and its callback runs
// there exactly once when the user is done. The parent is the program's
// page window ("main") when it exists, else none.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// Several existing files; the chosen local paths in the dialog's order,
// none when cancelled.
void show_open_files_dialog(std::function<void(std::vector<std::string>)> done);

// One file to write, asking before an existing file is replaced; the chosen
// local path, or none when cancelled.
void show_save_file_dialog(std::string suggested_name, std::optional<std::filesystem::path> start_folder,
                           std::function<void(std::optional<std::string>)> done);

// A modal message box with the texts shown as plain text, never markup,
// and two buttons whose labels are taken literally; true only for ok.
void show_confirm_dialog(std::string title, std::string text, std::string ok_label, std::string cancel_label,
                         std::function<void(bool)> done);

// Opens a local file with the program the desktop associates with its type.
// The file is handed over as a file: URI to the desktop's launcher, never
// through a shell. None on success, else the launcher's error text.
void open_with_default_program(std::filesystem::path path, std::function<void(std::optional<std::string>)> done);

// Where a save dialog starts: the user's Downloads folder (the XDG user
// directory), or the home folder when there is no such folder on disk; none
// when neither is a folder.
std::optional<std::filesystem::path> user_downloads_folder();

// The choice behind it, for the two candidates as the desktop names them.
std::optional<std::filesystem::path> save_start_folder(const std::optional<std::filesystem::path>& downloads,
                                                       const std::optional<std::filesystem::path>& home);

}  // namespace tw
