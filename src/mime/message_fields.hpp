#pragma once
// The small normalisers that summaries, details and outgoing mail share:
// message ids, addresses and the one text form of a message date.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/parsed_message.hpp"
#include "records/message.hpp"

namespace tw {

// Surrounding white space trimmed, then every leading "<" and every
// trailing ">" removed; may be empty.
std::string normalize_message_id(std::string_view text);
// "<" + normalised id + ">", absent when the id normalises to nothing.
std::optional<std::string> wrap_message_id(std::string_view text);
// Each id of the value wrapped in angle brackets, empty ones dropped.
std::vector<std::string> collect_message_ids(const MessageIdsValue& value);

// The entry as an Address: the cleaned address (skipped when it has none),
// the cleaned name unless empty or equal to the address.
std::optional<Address> address_from_parsed(ParsedAddress entry);
// Every usable entry, in header order.
std::vector<Address> addresses_from_parsed(std::vector<ParsedAddress> entries);

// The sender of a From list: its first usable entry; when it has none, the
// name of an entry without address ("MAILER-DAEMON <>", a bounce), with an
// empty address; absent when there is neither.
std::optional<Address> sender_from_parsed(std::vector<ParsedAddress> entries);
// The list with each address only once, at its first place; addresses that
// differ in ASCII letter case only count as one.
void drop_repeated_addresses(std::vector<Address>& list);

// "2024-03-05T13:07:09.000Z": RFC 3339 in UTC with milliseconds; absent when
// the year falls outside 0..9999.
std::optional<std::string> format_message_date(std::int64_t unix_millis);
// The current time in that form.
std::string message_date_now();
// An IMAP INTERNALDATE ("05-Mar-2024 14:07:09 +0100", the day may have one
// digit) in Unix seconds, absent when it does not read.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

}  // namespace tw
