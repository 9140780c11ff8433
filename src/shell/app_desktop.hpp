#pragma once
// The running program's Desktop: window "main" through the platform's
// application handle, the tray once it is built, and the notification
// service.

#include <memory>
#include <mutex>

#include "shell/desktop.hpp"
#include "platform/app.hpp"
#include "platform/notifications.hpp"

namespace tw {

class AppDesktop : public Desktop {
 public:
  // Main thread, before the main loop runs.
  void attach(AppShell shell);
  void attach_tray(std::unique_ptr<Tray> tray);
  void attach_notifier(std::shared_ptr<Notifier> notifier);
  // Releases the tray and the notifier when the main loop has ended.
  void detach();

  void show_main_window() override;
  void show_main_window_when_drawn() override;
  void hide_main_window() override;
  bool main_window_focused() const override;
  void set_window_theme(Theme theme) override;
  void emit(std::string_view event, std::string payload_json) override;
  void save_open_draft(std::function<void()> done) override;
  void request_exit(std::optional<int> code) override;
  void set_tray_tooltip(const std::string& text) override;
  void set_unread_overlay(std::optional<RgbaImage> overlay, std::int64_t count) override;
  Result<void> show_notification(const std::string& title, const std::string& text,
                                 std::function<void()> on_click) override;
  void open_url(const std::string& url) override;
  boost::asio::any_io_executor executor() override;

 private:
  std::optional<AppShell> shell_;
  mutable std::mutex mutex_;
  std::shared_ptr<Tray> tray_;
  std::shared_ptr<Notifier> notifier_;
};

}  // namespace tw
