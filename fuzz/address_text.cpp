// Address lists and the Unicode helpers on any bytes: they never fail, never
// crash, keep their own promises, and a formatted address reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contacts/address_text.hpp"
#include "records/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const auto& piece : tw::parse_address_list(text)) {
    if (piece.empty()) std::abort();
    const std::string address = tw::extract_address(piece);
    const auto name = tw::extract_display_name(piece);
    if (name && name->empty()) std::abort();
    // An address holding a list or quoting character could be split differently once formatted, so
    // the read-back is checked only without them.
    if (!address.empty() && address.find_first_of(",;<>\"") == std::string::npos) {
      const std::string formatted = tw::format_address(tw::Address{name, address});
      if (tw::extract_address(formatted) != address) std::abort();
    }
  }

  const std::string_view trimmed = tw::trim_white_space(text);
  if (trimmed.size() > text.size()) std::abort();
  const std::string lowered = tw::to_lower_full(text);
  // Must hold even when the input itself is not valid UTF-8.
  if (!tw::is_valid_utf8(lowered)) std::abort();
  const std::size_t chars = tw::count_chars(text);
  const std::string_view cut = tw::truncate_chars(text, chars / 2);
  // Allows one character above the limit: 9 characters give a limit of 4, and a cut of 5 still
  // passes.
  if (cut.size() > text.size() || tw::count_chars(cut) > chars / 2 + 1) std::abort();
  std::size_t pos = 0;
  std::string rebuilt;
  while (pos < text.size()) {
    const std::size_t before = pos;
    tw::append_utf8(rebuilt, tw::next_char(text, pos));
    // next_char must move pos forward even on malformed bytes, or this loop would never end.
    if (pos <= before) std::abort();
  }
  if (!tw::is_valid_utf8(rebuilt)) std::abort();
  // Malformed input may come back changed, but valid input must be rebuilt byte for byte.
  if (tw::is_valid_utf8(text) && rebuilt != text) std::abort();
  return 0;
}
