/*
 * Stands in for the desktop in shell tests: calls that act on it become short strings in one list,
 * which a test reads with calls() and compares whole. Requests have no further effect, so
 * request_exit does not end or stop anything. Tests steer the answers through the public fields,
 * and play the user by invoking a stored click callback.
 */
#pragma once
// A Desktop that records what the shell asked of it, in order.

#include <boost/asio/io_context.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace tw::testing {

class FakeDesktop : public Desktop {
 public:
  // The default executor is empty, which is enough for tests that start no coroutine; the others
  // pass their io_context's executor.
  explicit FakeDesktop(boost::asio::any_io_executor executor = {}) : executor_(std::move(executor)) {}

  void show_main_window() override { record("show"); }
  void hide_main_window() override { record("hide"); }
  bool main_window_focused() const override { return focused; }
  void set_window_theme(Theme theme) override { record("theme:" + std::to_string(static_cast<int>(theme))); }
  void emit(std::string_view event, std::string payload) override {
    record("emit:" + std::string(event) + " " + payload);
  }
  // Without a page_saves hook the answer is given at once, inside this call. record() has released
  // the mutex by then, so the callback may call back into this object.
  void save_open_draft(std::function<void()> done) override {
    record("save-draft");
    if (page_saves)
      page_saves(std::move(done));
    else
      done();
  }
  void request_exit(std::optional<int> code) override {
    record("exit:" + (code ? std::to_string(*code) : std::string("none")));
  }
  void set_tray_tooltip(const std::string& text) override { record("tooltip:" + text); }
  void set_unread_overlay(std::optional<RgbaImage> overlay, std::int64_t count) override {
    record(std::string(overlay ? "overlay:on " : "overlay:off ") + std::to_string(count));
  }
  // The callback is stored even when the call reports failure. record() must finish before the
  // lock below, as std::mutex cannot be locked twice by one thread.
  Result<void> show_notification(const std::string& title, const std::string& text,
                                 std::function<void()> on_click) override {
    record("notify:" + title + " | " + text);
    std::lock_guard lock(mutex_);
    clicks.push_back(std::move(on_click));
    if (fail_notifications) return command_error_new(ErrorCode::unknown, "service gone");
    return {};
  }
  void open_url(const std::string& url) override { record("open:" + url); }
  boost::asio::any_io_executor executor() override { return executor_; }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Empties the call list but keeps the stored clicks.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  bool focused = false;
  bool fail_notifications = false;
  // Stands for the page: gets the answer to give when its save is done.
  std::function<void(std::function<void()>)> page_saves;
  std::vector<std::function<void()>> clicks;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tw::testing
