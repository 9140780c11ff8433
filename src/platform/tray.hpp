#pragma once
// A notification-area icon as a StatusNotifierItem on the session bus, with
// its context menu exported over com.canonical.dbusmenu. Without a
// StatusNotifierWatcher on the bus there is no tray.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/error.hpp"

namespace tw {

// Straight (not premultiplied) RGBA, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string label;
};

struct TrayOptions {
  std::string id;     // the item's Id property
  std::string title;  // its Title
  std::string tooltip;
  RgbaImage icon;
  std::vector<TrayMenuItem> menu;
  // Both run on the thread of the main context (the main thread).
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void()> on_activate;  // a primary (left) click
};

class Tray {
 public:
  // Exports the item and its menu and registers it with the watcher; fails
  // with the reason when there is no bus or no watcher. Call on the main
  // thread.
  static Result<std::unique_ptr<Tray>> create(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Both safe from any thread.
  void set_tooltip(std::string text);
  void set_overlay(std::optional<RgbaImage> overlay);

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The unread count for docks and launchers (com.canonical.Unity.LauncherEntry
// "Update" on the session bus, for the program's desktop entry); a count
// below 1 hides it. Safe from any thread; without a bus nothing happens.
void send_launcher_count(const std::string& desktop_entry, std::int64_t count);

}  // namespace tw
