#pragma once
// The program's icon for every window, from PNGs built into the program.

#include <span>

namespace tw {

// The icon PNGs in all sizes (generated at build time).
std::span<const std::span<const unsigned char>> window_icon_pngs();

// Sets them as the default icon of every window and names the icon theme
// entry that the desktop entry refers to. Call after GTK is initialised.
void set_default_window_icon();

}  // namespace tw
