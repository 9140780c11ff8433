#pragma once
// The application handle of the shell: what the shell's own logic needs of
// the desktop (window "main", its page, the tray, notifications, the URL
// opener). The running program implements it over the platform layer; tests
// give a fake, so the shell's decisions run without a display or a bus.

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tray.hpp"
#include "records/error.hpp"
#include "records/settings.hpp"

namespace tw {

// How long the start waits at most for the page's first view before it shows
// the window anyway (a page that fails to start still gets its window).
inline constexpr std::chrono::milliseconds START_SHOW_LIMIT{4000};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Window "main"; each call does nothing when the window does not exist.
  virtual void show_main_window() = 0;  // unminimize, show, focus
  // show_main_window once the page has drawn its first view, at most after
  // START_SHOW_LIMIT.
  virtual void show_main_window_when_drawn() { show_main_window(); }
  virtual void hide_main_window() = 0;
  virtual bool main_window_focused() const = 0;
  virtual void set_window_theme(Theme theme) = 0;

  // An event with a JSON payload to the page of window "main"; dropped when
  // the page does not listen.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Asks the page of window "main" to keep its open draft on this computer;
  // `done` runs once, from any thread, when the page has answered, failed or
  // cannot be reached. Without a page it runs at once.
  virtual void save_open_draft(std::function<void()> done) { done(); }

  // Every wish to end the program goes through the exit guard.
  virtual void request_exit(std::optional<int> code) = 0;

  // The tray's tooltip (nothing without a tray), the overlay disc on the tray
  // icon and the count on the program's launcher entry.
  virtual void set_tray_tooltip(const std::string& text) = 0;
  virtual void set_unread_overlay(std::optional<RgbaImage> overlay, std::int64_t count) = 0;

  virtual Result<void> show_notification(const std::string& title, const std::string& text,
                                         std::function<void()> on_click) = 0;

  // Opens an http(s) URL with the user's default handler; errors ignored.
  virtual void open_url(const std::string& url) = 0;

  virtual boost::asio::any_io_executor executor() = 0;
};

// The shell's process-wide flags.
struct ShellFlags {
  std::atomic<bool> tray_available{false};
  std::atomic<bool> quitting{false};
  std::atomic<bool> exit_hidden_once{false};
  std::atomic<std::int64_t> last_unread{-1};
};

ShellFlags& shell_flags();

}  // namespace tw
