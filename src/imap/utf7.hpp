#pragma once
// Mailbox names in modified UTF-7 (RFC 3501, 5.1.3). Folder paths are plain
// Unicode everywhere else; these convert at the protocol boundary and never fail.

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The wire form of a mailbox name given as UTF-8 text.
std::string utf7_encode(std::string_view text);

// The UTF-8 text of a wire name; pieces that are not valid modified UTF-7
// are kept as they stand.
std::string utf7_decode(std::string_view text);

// Writes the pending UTF-16 units as one "&...-" run and empties them.
void utf7_flush_run(std::vector<char16_t>& pending, std::string& out);

}  // namespace tw
