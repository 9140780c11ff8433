// Attachments between mail and the user's disk. Types that can run code
// are never opened directly: they go through the save dialog instead. The
// IMAP work is over before a dialog is shown, and a command waiting for the
// user holds no runtime worker.

#include <algorithm>
#include <filesystem>

#include "commands/file_url.hpp"
#include "commands/handlers.hpp"
#include "commands/shell_wait.hpp"
#include "files/allowed_attachments.hpp"
#include "files/desktop_types.hpp"
#include "files/file_names.hpp"
#include "files/temp_attachments.hpp"
#include "sinks/event_sinks.hpp"

namespace tw::commands {
namespace {

// Executables and scripts without an extension still run when a desktop
// hands them to a launcher that looks at the content.
bool looks_executable(std::string_view data) {
  return data.starts_with("\x7f" "ELF") || data.starts_with("#!");
}

// The extension as the desktop reads it: a leading dot starts one too, so a
// file named ".html" opens as a page.
std::string desktop_extension(std::string_view safe_name) {
  if (safe_name.starts_with('.')) return lowercase_extension("_" + std::string(safe_name));
  return lowercase_extension(safe_name);
}

bool must_not_open(std::string_view safe_name, std::string_view data) {
  const std::string extension = desktop_extension(safe_name);
  if (std::find(RISKY_EXTENSIONS.begin(), RISKY_EXTENSIONS.end(), extension) != RISKY_EXTENSIONS.end()) return true;
  if (extension.empty() && looks_executable(data)) return true;
  // A name that leaves the type to the content opens as whatever the content
  // looks like: a page, an image with scripts, a Windows program.
  return content_opens_as_risky_type(safe_name, data);
}

Task<Result<bool>> save_attachment_with_dialog(const CommandServices& services, AttachmentData attachment) {
  SaveFileRequest request{sanitize_file_name(attachment.filename), services.shell->downloads_folder()};
  Shell& shell = *services.shell;
  auto chosen = co_await await_shell<std::optional<std::string>>(
      [&](auto done) { shell.choose_save_path(std::move(request), std::move(done)); }, std::nullopt);
  if (!chosen) co_return false;
  const auto path = local_path_of(*chosen);
  if (!path) co_return false;
  auto written = write_downloaded_file(*path, attachment.data);
  if (!written) co_return std::move(written).error();
  co_return true;
}

}  // namespace

Task<Result<bool>> mail_save_attachment(const CommandServices& services, MessageRef message, std::uint64_t index) {
  auto attachment = co_await services.engine->fetch_attachment(std::move(message), index);
  if (!attachment) co_return std::move(attachment).error();
  co_return co_await save_attachment_with_dialog(services, std::move(attachment).value());
}

Task<Result<bool>> mail_open_attachment(const CommandServices& services, MessageRef message, std::uint64_t index) {
  auto attachment = co_await services.engine->fetch_attachment(std::move(message), index);
  if (!attachment) co_return std::move(attachment).error();
  if (must_not_open(sanitize_file_name(attachment->filename), attachment->data))
    co_return co_await save_attachment_with_dialog(services, std::move(attachment).value());

  auto written = write_temp_attachment(attachment->filename, attachment->data);
  if (!written) co_return std::move(written).error();
  Shell& shell = *services.shell;
  std::filesystem::path path = std::move(written).value();
  auto failure = co_await await_shell<ShellError>(
      [&](auto done) { shell.open_path(std::move(path), std::move(done)); },
      ShellError("the opener gave no answer"));
  if (failure) co_return command_error_new(ErrorCode::unknown, std::move(*failure));
  co_return true;
}

Task<std::vector<OutgoingAttachment>> mail_pick_attachments(const CommandServices& services) {
  Shell& shell = *services.shell;
  auto entries = co_await await_shell<std::vector<std::string>>(
      [&](auto done) { shell.choose_files(std::move(done)); }, {});
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& entry : entries)
    if (auto path = local_path_of(entry)) paths.push_back(std::move(*path));
  std::vector<CommandError> refused;
  auto attachments = attachments_from_paths(paths, &refused);
  for (auto& failure : refused)
    emit_mail_event(
        MailEvent{mail_event::AttachmentRefused{failure.code, std::move(failure.detail), failure.kind}});
  co_return attachments;
}

}  // namespace tw::commands
