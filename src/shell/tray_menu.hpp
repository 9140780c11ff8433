#pragma once
// The tray icon with its menu, and the unread count shown in its tooltip,
// as a disc on its icon and on the program's launcher entry.

#include <cstdint>
#include <memory>
#include <string>

#include "shell/desktop.hpp"
#include "platform/tray.hpp"

namespace tw {

// Builds the tray; on success sets flags.tray_available and returns it. A
// failure is printed ("[tray] ...") and leaves no tray.
std::unique_ptr<Tray> setup_tray(std::shared_ptr<Desktop> desktop, ShellFlags& flags);

// The menu ids "open", "compose" and "quit"; any other id does nothing.
void on_tray_menu_event(Desktop& desktop, const std::string& id);

std::string unread_tooltip(std::int64_t count);

// 16 × 16 straight RGBA: an accent disc of radius 6 in a white ring that
// fades out over its last pixel.
RgbaImage unread_overlay();

// The program's mark, 64 × 64.
RgbaImage tray_icon_image();

// Applies a count that differs from the last one.
void set_unread_badge(Desktop& desktop, ShellFlags& flags, std::int64_t count);

}  // namespace tw
