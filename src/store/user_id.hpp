#pragma once
// The user whose files the program may change: the effective user, or the
// one a test pretends to be, so checks against other users' files run
// without root.

#include <sys/types.h>

#include <optional>

namespace tw {

uid_t current_user_id();

// Tests only; std::nullopt returns to the effective user.
void set_user_id_for_tests(std::optional<uid_t> uid);

}  // namespace tw
