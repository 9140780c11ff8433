/*
 * Passes the program's requests to the main window, the tray, the notifier and the desktop. Window
 * calls go through shell_, which attach sets and which is read without a lock, so attach has to
 * come before other threads use this object. The tray and notifier are guarded by mutex_ instead,
 * because detach may drop them while calls are still arriving.
 */
#include "shell/app_desktop.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>

#include "platform/launch_context.hpp"
#include "shell/default_client.hpp"
#ifdef TARNWICK_E2E
#include "platform/test_record.hpp"
#include "records/json_writer.hpp"
#endif

namespace tw {

void AppDesktop::attach(AppShell shell) { shell_.emplace(std::move(shell)); }

void AppDesktop::attach_tray(std::unique_ptr<Tray> tray) {
  std::lock_guard lock(mutex_);
  // Ownership becomes shared here so that a call in progress can hold the tray while detach lets
  // go of it.
  tray_ = std::move(tray);
}

void AppDesktop::attach_notifier(std::shared_ptr<Notifier> notifier) {
  std::lock_guard lock(mutex_);
  notifier_ = std::move(notifier);
}

// Drops only this object's references; a call that has already copied a pointer keeps its target
// alive until it returns. Later calls find null and skip the tray, or report that there is no
// notification service.
void AppDesktop::detach() {
  std::lock_guard lock(mutex_);
  tray_.reset();
  notifier_.reset();
}

void AppDesktop::show_main_window() {
  if (shell_) shell_->show_window("main");
}

void AppDesktop::show_main_window_when_drawn() {
  std::chrono::milliseconds limit = START_SHOW_LIMIT;
#ifdef TARNWICK_E2E
  // A test of what the window waits for lifts the limit, which a busy machine would otherwise
  // reach before the page is up, and learns nothing then.
  if (const char* lifted = std::getenv("TARNWICK_E2E_SHOW_LIMIT_MS"); lifted != nullptr && *lifted != '\0') {
    limit = std::chrono::milliseconds(std::strtoll(lifted, nullptr, 10));
  }
#endif
  if (shell_) shell_->show_window_when_drawn("main", limit);
}

void AppDesktop::hide_main_window() {
  if (shell_) shell_->hide_window("main");
}

bool AppDesktop::main_window_focused() const { return shell_ && shell_->is_window_focused("main"); }

void AppDesktop::set_window_theme(Theme theme) {
  if (shell_) shell_->set_window_theme("main", theme);
}

void AppDesktop::emit(std::string_view event, std::string payload_json) {
  if (shell_) shell_->emit("main", event, std::move(payload_json));
}

// The name under which the page's interface layer offers to keep its open draft.
constexpr std::string_view SAVE_DRAFT_HOOK = "__TARNWICK_SAVE_OPEN_DRAFT__";

// `done` is called at once when there is no shell, so a caller that waits for it before going on
// is not left hanging.
void AppDesktop::save_open_draft(std::function<void()> done) {
  if (shell_)
    shell_->call_page_hook("main", SAVE_DRAFT_HOOK, std::move(done));
  else
    done();
}

void AppDesktop::request_exit(std::optional<int> code) {
  if (shell_) shell_->request_exit(code);
}

void AppDesktop::set_tray_tooltip(const std::string& text) {
  std::shared_ptr<Tray> tray;
  {
    // The lock covers only the copy. Calling the tray under it would make attach_tray and detach
    // wait for the tray, and would deadlock if the call came back into this object.
    std::lock_guard lock(mutex_);
    tray = tray_;
  }
  if (tray) tray->set_tooltip(text);
}

void AppDesktop::set_unread_overlay(std::optional<RgbaImage> overlay, std::int64_t count) {
  std::shared_ptr<Tray> tray;
  {
    std::lock_guard lock(mutex_);
    tray = tray_;
  }
  if (tray) tray->set_overlay(std::move(overlay));
  // Sent whether or not a tray is attached, so the launcher's count does not depend on one.
  send_launcher_count(std::string(DESKTOP_ENTRY_ID), count);
#ifdef TARNWICK_E2E
  record_test_event("tray-unread", std::to_string(count));
#endif
}

Result<void> AppDesktop::show_notification(const std::string& title, const std::string& text,
                                           std::function<void()> on_click) {
  std::shared_ptr<Notifier> notifier;
  {
    std::lock_guard lock(mutex_);
    notifier = notifier_;
  }
  // Without a notifier `on_click` is dropped uncalled, and the caller learns of it from the error.
  if (!notifier) return command_error_new(ErrorCode::unknown, "no notification service");
  return notifier->show(title, text, std::move(on_click));
}

void AppDesktop::open_url(const std::string& url) {
#ifdef TARNWICK_E2E
  // The test build records the link instead of starting a browser.
  std::string detail;
  json::write_string(detail, url);
  record_test_event("open-url", std::move(detail));
#else
  // The URL reaches the handler as one argument; no shell sees it.
  GError* error = nullptr;
  GAppLaunchContext* context = launch_context_for_user_programs();
  // GLib sets `error` when the launch fails, and it must then be freed here; the failure is not
  // passed to the caller.
  if (!g_app_info_launch_default_for_uri(url.c_str(), context, &error)) g_error_free(error);
  g_object_unref(context);
#endif
}

// Requires attach to have run: unlike the window calls, it has nothing to fall back on without a
// shell.
boost::asio::any_io_executor AppDesktop::executor() { return shell_->executor(); }

}  // namespace tw
