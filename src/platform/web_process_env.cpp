#include "platform/web_process_env.hpp"

#include <cstdlib>
#include <string>

namespace tw {
namespace {

std::vector<std::string_view> variables_set;

}  // namespace

void set_web_process_environment() {
  for (const WebProcessSetting& setting : WEB_PROCESS_SETTINGS) {
    const std::string variable(setting.variable);
    if (std::getenv(variable.c_str()) != nullptr) continue;
    if (::setenv(variable.c_str(), std::string(setting.value).c_str(), 0) != 0) continue;
    variables_set.push_back(setting.variable);
  }
}

const std::vector<std::string_view>& web_process_variables_set() { return variables_set; }

void drop_web_process_environment() {
  for (const std::string_view variable : variables_set) ::unsetenv(std::string(variable).c_str());
  variables_set.clear();
}

}  // namespace tw
