#pragma once
// Identifiers (account ids, folder paths, draft ids) made safe as one
// file-name component.

#include <string>
#include <string_view>

namespace tw {

// Keeps a-z, 0-9, "-" and "_"; every other byte becomes "%" and two upper-case
// hex digits. An escaped text above 120 bytes becomes its first 100 bytes, "~"
// and the FNV-1a 64-bit hash of the whole key in 16 lower-case hex digits.
// The result is never decoded back.
std::string safe_file_key(std::string_view key);

}  // namespace tw
