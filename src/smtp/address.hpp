#pragma once
// The check of an address before it goes into MAIL FROM or RCPT TO, so that
// no address can carry a second command or parameters into the envelope.

#include <optional>
#include <string_view>

namespace tw {

// Why `address` is no mailbox (local part "@" domain), or none when it is
// one. The reasons: "Missing domain or user", "Unbalanced angle bracket",
// "Invalid email user", "Invalid email domain", "Invalid input".
// The local part is a dot-atom or a quoted string, the domain a host name
// or an address literal in brackets; UTF-8 beyond ASCII is allowed in both.
std::optional<std::string_view> envelope_address_problem(std::string_view address);

}  // namespace tw
