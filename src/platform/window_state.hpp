#pragma once
// Size, position and maximized state of each window, kept in
// ".window-state.json" in the data directory between runs. Visibility,
// decorations and full screen are written for completeness but never taken
// back: the program alone decides whether its window shows.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/record.hpp"

namespace tw {

inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";

struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t prev_x = 0;
  std::int64_t prev_y = 0;
  bool maximized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

// Keyed by window label.
using WindowStates = std::map<std::string, WindowState>;

struct MonitorRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A file that is missing, broken or of another shape gives no states.
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);

// A saved position is only worth restoring when at least one corner of the
// saved rectangle lies on a monitor that exists now.
bool corner_on_monitor(const WindowState& state, std::span<const MonitorRect> monitors);

}  // namespace tw

namespace tw::json {

template <>
struct Record<WindowState> {
  static constexpr std::string_view expecting = "struct WindowState";
  static constexpr auto fields = std::tuple{
      required("width", &WindowState::width),         required("height", &WindowState::height),
      required("x", &WindowState::x),                 required("y", &WindowState::y),
      required("prev_x", &WindowState::prev_x),       required("prev_y", &WindowState::prev_y),
      required("maximized", &WindowState::maximized), required("visible", &WindowState::visible),
      required("decorated", &WindowState::decorated), required("fullscreen", &WindowState::fullscreen),
  };
};

}  // namespace tw::json
