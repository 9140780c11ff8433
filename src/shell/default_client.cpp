/*
 * Ties the program into the desktop by writing its mailto: and autostart entries and by reading or
 * setting the default mail handler. Both entries take their command from program_path and share
 * the file name DESKTOP_ENTRY_ID in different folders. Registering only offers the program;
 * make_default_mail_client is the separate step that selects it.
 */
#include "shell/default_client.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/xdg_entries.hpp"
#include "store/io_error.hpp"
#include "updater/program_file.hpp"

namespace tw {

// The path is quoted because it may hold spaces, while %u stays outside the quotes, where the
// desktop expands it.
std::string desktop_entry_text(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarnwick Mail\n"
         "Comment=Tarnwick Mail desktop client\n"
         "Exec=" + quote_exec_argument(program.string()) + " %u\n"
         "Icon=com.tarnwick.mail\n"
         "Terminal=false\n"
         "Categories=Network;Email;\n"
         "MimeType=x-scheme-handler/mailto;\n";
}

std::string autostart_entry_text(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tarnwick Mail\n"
         "Exec=" + quote_exec_argument(program.string()) + " --hidden\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> program_path() {
  // An AppImage runs from a mount that goes away when it ends; what the
  // desktop must start later is the image file itself.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && appimage[0] == '/') {
    // An empty or relative APPIMAGE is ignored, and the running program's file is used instead.
    return std::filesystem::path(appimage);
  }
  return running_program_file();
}

Result<void> register_mail_client() {
  auto program = program_path();
  if (!program) return program.error();
  const std::filesystem::path folder = user_applications_dir();
  if (auto written = write_text_file(folder / DESKTOP_ENTRY_ID, desktop_entry_text(*program)); !written) {
    return written;
  }
  // Without the cache the desktop's choosers do not offer the entry.
  (void)refresh_mime_cache(folder);
  // A failed cache refresh does not fail the registration, as the entry is already written.
  return {};
}

bool is_default_mail_client() { return default_application(MAILTO_MIME_TYPE) == DESKTOP_ENTRY_ID; }

Result<void> make_default_mail_client() { return set_default_application(MAILTO_MIME_TYPE, DESKTOP_ENTRY_ID); }

Result<void> enable_start_at_login() {
  auto program = program_path();
  if (!program) return program.error();
  return write_text_file(autostart_dir() / DESKTOP_ENTRY_ID, autostart_entry_text(*program));
}

Result<void> disable_start_at_login() {
  std::error_code ec;
  std::filesystem::remove(autostart_dir() / DESKTOP_ENTRY_ID, ec);
  // remove leaves `ec` clear when the file does not exist, so disabling twice succeeds.
  if (ec) return storage_error(FileError{ec.value()});
  return {};
}

}  // namespace tw
