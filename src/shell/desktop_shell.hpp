#pragma once
// The commands' way to the desktop, over the shell's own parts: the mailto
// queue, the opener policy, the badge, the theme, the default mail program
// and start at login, and the platform's native dialogs.

#include <memory>

#include "commands/shell.hpp"
#include "shell/desktop.hpp"

namespace tw {

class DesktopShell final : public Shell {
 public:
  DesktopShell(std::shared_ptr<Desktop> desktop, ShellFlags& flags);

  void choose_files(std::function<void(std::vector<std::string>)> done) override;
  void choose_save_path(SaveFileRequest request, std::function<void(std::optional<std::string>)> done) override;
  void confirm(ConfirmRequest request, std::function<void(bool)> done) override;
  void open_path(std::filesystem::path path, std::function<void(ShellError)> done) override;
  std::optional<std::filesystem::path> downloads_folder() override;

  void open_external(std::string url) override;
  std::vector<std::string> take_mailto() override;
  void set_unread_badge(std::int64_t count) override;
  void apply_window_theme(Theme theme) override;
  bool is_default_mail_client() override;
  ShellError register_mail_client() override;
  void offer_default_mail_client() override;
  ShellError set_start_at_login(bool enabled) override;

 private:
  std::shared_ptr<Desktop> desktop_;
  ShellFlags& flags_;
};

}  // namespace tw
