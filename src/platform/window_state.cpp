/*
 * Converts window states to and from JSON and tests whether a window has a corner on one of the
 * given monitors.
 */
#include "platform/window_state.hpp"

#include <array>
#include <utility>

namespace tw {

WindowStates parse_window_states(std::string_view text) {
  auto parsed = json::parse<WindowStates>(text);
  // Text that does not parse counts as no saved states.
  if (!parsed) return {};
  return std::move(parsed).value();
}

std::string serialize_window_states(const WindowStates& states) {
  std::string out;
  json::write(out, states);
  return out;
}

bool corner_on_monitor(const WindowState& state, std::span<const MonitorRect> monitors) {
  if (state.width == 0 || state.height == 0) return false;
  // The last column inside the window: x 100 and width 800 give 899.
  const std::int64_t right = state.x + state.width - 1;
  const std::int64_t bottom = state.y + state.height - 1;
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners{
      {{state.x, state.y}, {right, state.y}, {state.x, bottom}, {right, bottom}}};
  for (const MonitorRect& m : monitors) {
    for (const auto& [cx, cy] : corners) {
      // Far edges are exclusive: a monitor at 0, 1920 wide, ends at 1919.
      if (cx >= m.x && cx < std::int64_t{m.x} + m.width && cy >= m.y && cy < std::int64_t{m.y} + m.height) return true;
    }
  }
  return false;
}

}  // namespace tw
