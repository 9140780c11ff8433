/*
 * Answers with the process's effective user id unless a test has set another.
 */
#include "store/user_id.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace tw {
namespace {

// Negative, so it matches no unsigned id and even 0 can be pretended.
constexpr std::int64_t REAL = -1;
std::atomic<std::int64_t> pretended{REAL};

}  // namespace

uid_t current_user_id() {
  const std::int64_t uid = pretended.load();
  return uid == REAL ? ::geteuid() : static_cast<uid_t>(uid);
}

void set_user_id_for_tests(std::optional<uid_t> uid) { pretended.store(uid ? static_cast<std::int64_t>(*uid) : REAL); }

}  // namespace tw
