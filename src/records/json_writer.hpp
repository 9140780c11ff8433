#pragma once
// Compact JSON output: no whitespace, the exact escape table of our data
// files, and never anything but valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::json {

// Appends `text` as a JSON string. Only the quotation mark, the backslash and
// U+0000..U+001F are escaped (\b \t \n \f \r, else \u00xx in lowercase hex);
// "/", U+007F and non-ASCII characters go out as their UTF-8 bytes. Bytes
// that are not valid UTF-8 become U+FFFD, one per maximal invalid
// subsequence, so one bad byte from a server cannot make a data file
// unreadable.
void write_string(std::string& out, std::string_view text);

void write_bool(std::string& out, bool value);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);
void write_null(std::string& out);

// Appends `"key":`, preceded by a comma unless `first`; clears `first`.
void write_key(std::string& out, bool& first, std::string_view key);

// Length of the valid UTF-8 sequence at [p, end), or 0 when the bytes there
// do not start one; `invalid_len` then gets the length of the maximal
// invalid subsequence (at least 1). Shared by the writer and the reader.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& invalid_len);

}  // namespace tw::json
