/*
 * Turns an arbitrary attachment name into a single file-name component, and extracts lower-case
 * extensions. sanitize_file_name works in a fixed order: cut the directories, filter characters,
 * trim the end, shorten by characters, guard device names, then fit the byte limit. The byte limit
 * comes after the device guard because the added "_" takes a byte too.
 */
#include "files/file_names.hpp"

#include <algorithm>

#include "records/unicode.hpp"

namespace tw {
namespace {

bool is_dropped_char(char32_t c) {
  return is_control(c) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// Slash and backslash are not listed; sanitize_file_name cuts the name after the last of them
// before it filters.
bool is_replaced_char(char32_t c) {
  return c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'|' || c == U'?' || c == U'*';
}

// Expects a lower-case stem; "com1" to "com9" match, "com0" and "com10" do not.
bool is_reserved_device_name(std::string_view stem) {
  static constexpr std::string_view plain[] = {"con", "prn", "aux", "nul"};
  if (std::ranges::find(plain, stem) != std::end(plain)) return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// Shortened extensions keep this many characters.
constexpr std::size_t EXTENSION_MAX_CHARS = 12;

// Drops whole characters from the end of the part before the extension
// (itself kept to EXTENSION_MAX_CHARS characters) until the name fits
// FILE_NAME_MAX_BYTES.
std::string fit_name_bytes(std::string_view name) {
  if (name.size() <= FILE_NAME_MAX_BYTES) return std::string(name);
  std::string suffix;
  // The suffix is at most a dot and 12 characters of up to four bytes, 49 bytes, so the
  // subtraction below cannot wrap.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    suffix = "." + take_chars(name.substr(dot + 1), EXTENSION_MAX_CHARS);
    name = name.substr(0, dot);
  }
  return std::string(truncate_bytes(name, FILE_NAME_MAX_BYTES - suffix.size())) + suffix;
}

}  // namespace

std::string filter_file_name_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c) {
    if (is_dropped_char(c)) return;
    append_utf8(out, is_replaced_char(c) ? U'_' : c);
  });
  return out;
}

std::string take_chars(std::string_view text, std::size_t count) { return std::string(truncate_chars(text, count)); }

std::string lowercase_extension(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return to_lower_full(name.substr(dot + 1));
}

std::string sanitize_file_name(std::string_view name) {
  if (auto separator = name.find_last_of("/\\"); separator != std::string_view::npos) {
    name.remove_prefix(separator + 1);
  }
  const std::string filtered = filter_file_name_chars(name);
  // Trimmed after filtering, as a dropped invisible character may have stood behind a trailing
  // space or dot.
  std::string_view trimmed = trim_white_space(filtered);
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);

  std::string result(trimmed);
  if (count_chars(result) > FILE_NAME_MAX_CHARS) {
    // Taken before the cut, which would lose it: 130 letters and ".pdf" become 100 letters and
    // ".pdf".
    const std::string extension = lowercase_extension(result);
    std::string shortened = take_chars(result, 100);
    if (!extension.empty()) {
      shortened += '.';
      shortened += take_chars(extension, EXTENSION_MAX_CHARS);
    }
    result = std::move(shortened);
  }

  // The stem ends at the first dot, so "CON.tar.gz" is caught and becomes "_CON.tar.gz".
  const std::string stem = to_lower_full(trim_white_space(std::string_view(result).substr(0, result.find('.'))));
  if (is_reserved_device_name(stem)) result.insert(0, "_");
  result = fit_name_bytes(result);

  // Also true for an empty result, such as from a name ending in "/".
  if (std::ranges::all_of(result, [](char c) { return c == '.'; })) return std::string(FALLBACK_FILE_NAME);
  return result;
}

}  // namespace tw
