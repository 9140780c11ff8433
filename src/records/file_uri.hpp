#pragma once
// The decoding that both a dialog's file: answer and a file drop's uri-list
// need; what each accepts beyond it stays with its caller.

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The text with its %XX escapes decoded; none when an escape is cut short,
// is not hexadecimal or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tw
