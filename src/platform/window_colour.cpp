/*
 * Writes a colour as the CSS rule for a window's background.
 */
#include <charconv>
#include <string>

#include "platform/app.hpp"

namespace tw {

std::string window_background_css(Rgba colour) {
  char alpha[16];
  // Alpha 128 becomes 0.502; to_chars ignores the locale, so the separator stays a dot.
  const auto written = std::to_chars(alpha, alpha + sizeof alpha, colour.a / 255.0, std::chars_format::fixed, 3);
  return "window { background-color: rgba(" + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
         std::to_string(colour.b) + "," + std::string(alpha, written.ptr) + "); }";
}

}  // namespace tw
