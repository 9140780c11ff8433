/*
 * Defines the preferences, a partial update of them, and the tables that tie their members to JSON
 * keys. Settings travels whole through serialize_settings and parse_settings, while a
 * SettingsPatch carries just the changes. A new preference needs a member in both structs and an
 * entry in both tables.
 */
#pragma once
// The user's preferences (settings.json) and the patch of settings_set.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.hpp"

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
  // A held false is still a change: autostart holding false differs from autostart holding none,
  // so test has_value() before reading the value.
  std::optional<Theme> theme;
  std::optional<bool> conversations;
  std::optional<bool> autostart;
  std::optional<bool> closeToTray;

  bool operator==(const SettingsPatch&) const = default;
};

void serialize_settings(std::string& out, const Settings& settings);
// The whole text of settings.json.
json::JsonResult<Settings> parse_settings(std::string_view bytes);

}  // namespace tw

namespace tw::json {

template <>
struct Enum<Theme> {
  // Names stand in enumerator order: dark has value 2 and names[2] is "dark", so reorder both
  // together.
  static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};

template <>
struct Record<Settings> {
  static constexpr std::string_view expecting = "struct Settings";
  static constexpr auto fields = std::tuple{
      defaulted("theme", &Settings::theme),
      defaulted("conversations", &Settings::conversations),
      defaulted("autostart", &Settings::autostart),
      defaulted("closeToTray", &Settings::closeToTray),
  };
};

template <>
struct Record<SettingsPatch> {
  static constexpr std::string_view expecting = "struct SettingsPatch";
  static constexpr auto fields = std::tuple{
      optional("theme", &SettingsPatch::theme),
      optional("conversations", &SettingsPatch::conversations),
      optional("autostart", &SettingsPatch::autostart),
      optional("closeToTray", &SettingsPatch::closeToTray),
  };
};

}  // namespace tw::json
