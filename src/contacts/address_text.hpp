#pragma once
// Recipient-field texts: splitting a field into entries, taking an entry
// apart into address and display name, and writing an address back as an
// entry. Used by the sending side, the contact book and the commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/message.hpp"

namespace tw {

// Splits at "," and ";" outside double quotes and angle brackets; entries
// are trimmed, empty ones dropped, quotes and brackets kept.
std::vector<std::string> parse_address_list(std::string_view text);

// The text inside the last "<...>" (else the whole entry), without
// surrounding double quotes, white space or control characters. May be
// empty; never lower-cased.
std::string extract_address(std::string_view entry);

// The text before the last "<", without double quotes and control
// characters, each run of white space one blank; none when there is no "<"
// or nothing is left.
std::optional<std::string> extract_display_name(std::string_view entry);

// "Name <address>", with the name quoted when it holds a character that
// would change how the entry splits or parses.
std::string format_address(const Address& address);

}  // namespace tw
