#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/script_engine.hpp"

namespace tw {
namespace {

// A value the user gave stays, and then it is not ours to take away from the
// programs opened from here either.
TEST(ScriptEngine, OptimizingTierIsOffUnlessTheUserSaidOtherwise) {
  ::setenv(OPTIMIZING_TIER_VARIABLE, "true", 1);
  EXPECT_FALSE(keep_scripts_off_optimizing_tier());
  EXPECT_STREQ(std::getenv(OPTIMIZING_TIER_VARIABLE), "true");
  EXPECT_FALSE(scripts_kept_off_optimizing_tier());

  ::unsetenv(OPTIMIZING_TIER_VARIABLE);
  EXPECT_TRUE(keep_scripts_off_optimizing_tier());
  EXPECT_STREQ(std::getenv(OPTIMIZING_TIER_VARIABLE), "false");
  EXPECT_TRUE(scripts_kept_off_optimizing_tier());
  ::unsetenv(OPTIMIZING_TIER_VARIABLE);
}

}  // namespace
}  // namespace tw
