/*
 * Forwards calls from the commands to free functions and holds no state beyond the Desktop handle
 * and the shared flags. Opening a URL, the badge and the theme work through that handle; the
 * mailto queue, the default mail program, start at login and the dialogs are reached without it.
 * Dialogs and path opening answer through `done`, which is passed on untouched, while the other
 * calls return their answer directly.
 */
#include "shell/desktop_shell.hpp"

#include "shell/default_client.hpp"
#include "shell/mailto.hpp"
#include "shell/main_window.hpp"
#include "shell/tray_menu.hpp"
#include "platform/app_context.hpp"
#include "platform/dialogs.hpp"

namespace tw {
namespace {

// Success becomes an empty ShellError. A failure gives its own detail text when it has one,
// otherwise the formatted form of the whole error.
ShellError error_text(const Result<void>& result) {
  if (result) return std::nullopt;
  return result.error().detail.value_or(format_command_error(result.error()));
}

}  // namespace

// The handle is shared, but the flags are kept by reference and must outlive this object.
DesktopShell::DesktopShell(std::shared_ptr<Desktop> desktop, ShellFlags& flags)
    : desktop_(std::move(desktop)), flags_(flags) {}

void DesktopShell::open_external(std::string url) { tw::open_external(*desktop_, url); }

// The tw:: qualifier is needed: inside the class the bare name finds this member first, and the
// call would recurse without end.
std::vector<std::string> DesktopShell::take_mailto() { return tw::take_mailto(); }

void DesktopShell::set_unread_badge(std::int64_t count) { tw::set_unread_badge(*desktop_, flags_, count); }

void DesktopShell::apply_window_theme(Theme theme) { tw::apply_window_theme(*desktop_, theme); }

bool DesktopShell::is_default_mail_client() { return tw::is_default_mail_client(); }

ShellError DesktopShell::register_mail_client() { return error_text(tw::register_mail_client()); }

// The desktop has no settings page to send the user to; the user asked for
// the program to be the default, so it records that choice itself.
void DesktopShell::offer_default_mail_client() { (void)tw::make_default_mail_client(); }

ShellError DesktopShell::set_start_at_login(bool enabled) {
  return error_text(enabled ? enable_start_at_login() : disable_start_at_login());
}

}  // namespace tw

namespace tw {

void DesktopShell::choose_files(std::function<void(std::vector<std::string>)> done) {
  show_open_files_dialog(std::move(done));
}

void DesktopShell::choose_save_path(SaveFileRequest request, std::function<void(std::optional<std::string>)> done) {
  show_save_file_dialog(std::move(request.suggested_name), std::move(request.start_folder), std::move(done));
}

void DesktopShell::confirm(ConfirmRequest request, std::function<void(bool)> done) {
  show_confirm_dialog(std::string(APP_NAME), std::move(request.text), std::move(request.ok_label),
                      std::move(request.cancel_label), std::move(done));
}

void DesktopShell::open_path(std::filesystem::path path, std::function<void(ShellError)> done) {
  open_with_default_program(std::move(path), std::move(done));
}

std::optional<std::filesystem::path> DesktopShell::downloads_folder() { return user_downloads_folder(); }

}  // namespace tw
