#pragma once
// The desktop of the headless driver: no dialogs (each answers as
// cancelled; the file picker with the lines of TARNWICK_IPC_PICKED, when
// set), no browser, no tray. mailto: links join a queue and are
// announced as the event "mailto", as the desktop does.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "commands/shell.hpp"

namespace tw::driver {

class HeadlessShell final : public Shell {
 public:
  // Receives each event line's name and JSON payload.
  explicit HeadlessShell(std::function<void(std::string_view event, std::string_view payload)> emit)
      : emit_(std::move(emit)) {}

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
  std::function<void(std::string_view, std::string_view)> emit_;
  std::mutex mutex_;
  std::vector<std::string> mailto_;
};

}  // namespace tw::driver
