#pragma once
// The check of an address before it goes into MAIL FROM or RCPT TO, so that
// no address can carry a second command or parameters into the envelope.

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Why `address` is no mailbox (local part "@" domain) that can be sent, or
// none when it is one. The reasons: "Missing domain or user", "Unbalanced
// angle bracket", "Invalid email user", "Invalid email domain", "Invalid
// input". The local part is an ASCII dot-atom or quoted string (one beyond
// ASCII needs SMTPUTF8 throughout, which this client does not speak); the
// domain a host name, international ones included, or an address literal in
// brackets.
std::optional<std::string_view> envelope_address_problem(std::string_view address);

// The address as it goes into MAIL FROM or RCPT TO: an international domain
// in its ASCII form (A-labels, "xn--"), as the message's headers carry it,
// so that servers without SMTPUTF8 take it. For addresses without a problem.
std::string envelope_mailbox(std::string_view address);

}  // namespace tw
