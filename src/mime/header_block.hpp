#pragma once
// The top-level header fields of a header block (what a list fetch returns
// for each message, or the head of a whole message), read without building a
// MIME message: a list reads thousands of blocks and needs a few fields of
// each. The fields come out as the MIME parser would give them for the same
// bytes, and their values decode through the same GMime calls as
// ParsedMessage's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/parsed_message.hpp"

namespace tw {

struct HeaderField {
  std::string_view name;
  // Everything after the colon up to the end of the field, folding line
  // breaks included; see unfold_header_value.
  std::string_view raw;
};

// Where the header block of a message begins: 0, or past what some
// messages carry before it, which IMAP servers pass over when they answer
// for header fields. A leading mbox "From " line, and then one line that is
// no field (text, blanks, a continuation) with the lines folded onto it, are
// passed over when what follows is a whole header block: field lines and
// their folds up to an empty line or the end, one of them a field of a
// message's own (From, Date, Subject, Received, ...). Anything else is
// left as it stands, so a text that merely has a field-like line near its
// top is never read as a header; a leading empty line ends an empty header.
std::size_t header_block_start(std::string_view bytes);

// The fields in block order, viewing into `block`. The block begins where
// header_block_start says and ends at its first empty line or at its end. A
// line that is no field (an empty name, a name with blanks or control
// characters in it, or no colon) is passed over with its folded lines, as
// IMAP servers pass it over when they answer for header fields;
// parse_message reads the same fields. When the block's first line is such
// a line, or a continuation line, it has no readable fields at all.
// Content-* fields belong to the body part and are left out.
std::vector<HeaderField> read_header_block(std::string_view block);

// The value with line breaks removed, cut at a NUL byte, spaces and tabs
// trimmed at both ends: the form ParsedMessage::Header holds.
std::string unfold_header_value(std::string_view raw);

// Decoders of one unfolded value (a C string, as GMime reads it).
// Encoded words decoded, UTF-8.
std::string decode_header_text(const std::string& value);
// The same for a value the caller is done with: plain text is kept, not copied.
std::string decode_header_text(std::string&& value);
// The entries of an address list, groups flattened.
std::vector<ParsedAddress> decode_addresses(const std::string& value);
// The message ids of In-Reply-To or References, or the decoded text when
// none is found.
MessageIdsValue decode_message_ids(const std::string& value);
// decode_addresses, decode_message_ids and decode_header_date of a field's
// raw value (see HeaderField), unfolded: the usual one-line value is read
// where it lies.
std::vector<ParsedAddress> decode_field_addresses(std::string_view raw);
MessageIdsValue decode_field_message_ids(std::string_view raw);
std::optional<std::int64_t> decode_field_date(std::string_view raw);

// The same decoders with GMime alone. The ones above read the usual forms
// themselves and must give what these give.
std::string decode_header_text_by_gmime(const std::string& value);
std::vector<ParsedAddress> decode_addresses_by_gmime(const std::string& value);
MessageIdsValue decode_message_ids_by_gmime(const std::string& value);
std::optional<std::int64_t> decode_header_date_by_gmime(const std::string& value);

// A Date value in seconds since the Unix epoch (UTC); absent when unreadable.
std::optional<std::int64_t> decode_header_date(const std::string& value);

}  // namespace tw
