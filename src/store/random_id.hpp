#pragma once
// Random names for files and folders that must not collide.

#include <optional>
#include <string>

#include "store/io_error.hpp"

namespace tw {

// A random version-4 UUID in its simple form (32 lower-case hex digits) in
// `out`, or the system's error when it gives no random bytes (getrandom
// refused by a sandbox, or missing): callers fail instead of waiting for ever.
std::optional<IoError> make_uuid_simple(std::string& out);

// The same for callers with no error path; throws std::system_error when the
// system gives no random bytes.
std::string uuid_simple();

// Tests replace the system's source of random bytes; nullptr restores it.
using RandomSource = long (*)(void* buffer, unsigned long length);
void set_random_source_for_tests(RandomSource source);

}  // namespace tw
