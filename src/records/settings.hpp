#pragma once
// The user's preferences (settings.json) and the patch of settings_set.

#include <cstdint>
#include <optional>

namespace tw {

enum class Theme : std::uint8_t { system, light, dark };

struct Settings {
  Theme theme = Theme::system;
  bool conversations = true;
  bool autostart = false;
  bool closeToTray = true;

  bool operator==(const Settings&) const = default;
};

// Any subset of the preferences; none keeps the stored value.
struct SettingsPatch {
  std::optional<Theme> theme;
  std::optional<bool> conversations;
  std::optional<bool> autostart;
  std::optional<bool> closeToTray;

  bool operator==(const SettingsPatch&) const = default;
};

}  // namespace tw
