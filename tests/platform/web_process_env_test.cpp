#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/web_process_env.hpp"

namespace tw {
namespace {

void unset_all() {
  for (const WebProcessSetting& setting : WEB_PROCESS_SETTINGS) ::unsetenv(std::string(setting.variable).c_str());
}

// A value the user gave stays, and then it is not ours to take away from the
// programs opened from here, nor from a new start of the program.
TEST(WebProcessEnvironment, KeepsTheUsersOwnValues) {
  for (const WebProcessSetting& setting : WEB_PROCESS_SETTINGS) {
    ::setenv(std::string(setting.variable).c_str(), "users", 1);
  }
  set_web_process_environment();
  EXPECT_TRUE(web_process_variables_set().empty());
  drop_web_process_environment();
  for (const WebProcessSetting& setting : WEB_PROCESS_SETTINGS) {
    EXPECT_STREQ(std::getenv(std::string(setting.variable).c_str()), "users") << setting.variable;
  }
  unset_all();
}

TEST(WebProcessEnvironment, SetsTheRestAndTakesItBackForANewStart) {
  unset_all();
  set_web_process_environment();
  std::vector<std::string_view> expected;
  for (const WebProcessSetting& setting : WEB_PROCESS_SETTINGS) {
    const char* value = std::getenv(std::string(setting.variable).c_str());
    ASSERT_NE(value, nullptr) << setting.variable;
    EXPECT_EQ(value, setting.value);
    expected.push_back(setting.variable);
  }
  EXPECT_EQ(web_process_variables_set(), expected);

  drop_web_process_environment();
  for (const WebProcessSetting& setting : WEB_PROCESS_SETTINGS) {
    EXPECT_EQ(std::getenv(std::string(setting.variable).c_str()), nullptr) << setting.variable;
  }
  EXPECT_TRUE(web_process_variables_set().empty());
}

}  // namespace
}  // namespace tw
