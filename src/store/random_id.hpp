#pragma once
// Random names for files and folders that must not collide.

#include <string>

namespace tw {

// A random version-4 UUID in its simple form: 32 lower-case hex digits.
std::string uuid_simple();

}  // namespace tw
