/*
 * Sets one environment variable and remembers whether this process set it.
 */
#include "platform/script_engine.hpp"

#include <cstdlib>

namespace tw {
namespace {

bool optimizing_tier_off = false;

}  // namespace

bool keep_scripts_off_optimizing_tier() {
  // Any value already present, even an empty one, stays.
  if (std::getenv(OPTIMIZING_TIER_VARIABLE) != nullptr) return false;
  if (::setenv(OPTIMIZING_TIER_VARIABLE, "false", 0) != 0) return false;
  optimizing_tier_off = true;
  return true;
}

bool scripts_kept_off_optimizing_tier() { return optimizing_tier_off; }

}  // namespace tw
