#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/web_process_env.hpp"

namespace tw {
namespace {

// A value the user gave stays, and then it is not ours to take away from the
// programs opened from here either; every other setting is made.
TEST(WebProcessEnvironment, SetsWhatTheUserDidNotSetAndRemembersIt) {
  ASSERT_GE(std::size(WEB_PROCESS_SETTINGS), 2u);
  const std::string users(WEB_PROCESS_SETTINGS[0].variable);
  const std::string ours(WEB_PROCESS_SETTINGS[1].variable);
  const std::string our_value(WEB_PROCESS_SETTINGS[1].value);
  ::setenv(users.c_str(), "true", 1);
  for (std::size_t i = 1; i < std::size(WEB_PROCESS_SETTINGS); ++i) {
    ::unsetenv(std::string(WEB_PROCESS_SETTINGS[i].variable).c_str());
  }

  set_web_process_environment();

  EXPECT_STREQ(std::getenv(users.c_str()), "true");
  ASSERT_NE(std::getenv(ours.c_str()), nullptr);
  EXPECT_EQ(std::getenv(ours.c_str()), our_value);
  std::vector<std::string_view> set_by_us;
  for (std::size_t i = 1; i < std::size(WEB_PROCESS_SETTINGS); ++i) set_by_us.push_back(WEB_PROCESS_SETTINGS[i].variable);
  EXPECT_EQ(web_process_variables_set(), set_by_us);
  for (const WebProcessSetting& setting : WEB_PROCESS_SETTINGS) ::unsetenv(std::string(setting.variable).c_str());
}

}  // namespace
}  // namespace tw
