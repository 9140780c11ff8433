/*
 * Decodes, checks, repairs, trims and lower-cases UTF-8 text with ICU. Trimming and repair walk
 * the text through next_char, and lowercase_full repairs its input before ICU maps it. Offsets are
 * signed 32-bit integers here, so a text's byte length must fit one.
 */
#include "contacts/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace tw {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  auto index = static_cast<std::int32_t>(pos);
  UChar32 c = 0;
  // Reads the first byte without a bounds check, so pos must be below text.size(). An ill-formed
  // sequence still moves the index by at least one byte, which lets the callers' loops end.
  U8_NEXT_OR_FFFD(bytes, index, length, c);
  pos = static_cast<std::size_t>(index);
  return static_cast<char32_t>(c);
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t index = 0;
  while (index < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, index, length, c);
    // U8_NEXT reports an ill-formed sequence as a negative value, so a real U+FFFD in the text
    // still counts as valid.
    if (c < 0) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buffer, static_cast<std::size_t>(length));
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(next_char(text, next))) break;
    start = next;
  }
  // end moves past each character that is not white space, so inner blanks stay: " a b " has start
  // 1 and end 4, giving "a b". Text of white space alone gives an empty view.
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    if (!is_white_space(c)) end = pos;
  }
  return text.substr(start, end - start);
}

std::string lowercase_full(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return valid;
  std::string out(valid.size(), '\0');
  // Lower-casing can lengthen text: U+023A takes two bytes, its lower case U+2C65 three. The first
  // call then overflows but reports the length needed, and the second fits.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    std::int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                               valid.data(), static_cast<std::int32_t>(valid.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return valid;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return valid;
}

}  // namespace tw
