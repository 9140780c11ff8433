/*
 * Sets environment variables only where none exist and remembers which, so that unset_made can
 * remove just those.
 */
#include "platform/environment_settings.hpp"

#include <cstdlib>
#include <string>

namespace tw {

bool set_unless_present(std::span<const EnvironmentSetting> settings, std::vector<std::string_view>& made) {
  bool any = false;
  for (const EnvironmentSetting& setting : settings) {
    const std::string variable(setting.variable);
    // A variable set to an empty value counts as present too and is left alone.
    if (std::getenv(variable.c_str()) != nullptr) continue;
    if (::setenv(variable.c_str(), std::string(setting.value).c_str(), 0) != 0) continue;
    made.push_back(setting.variable);
    any = true;
  }
  return any;
}

void unset_made(std::vector<std::string_view>& made) {
  for (const std::string_view variable : made) ::unsetenv(std::string(variable).c_str());
  made.clear();
}

}  // namespace tw
