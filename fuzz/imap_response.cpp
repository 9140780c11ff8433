// Any bytes as one server response: the parser must return a value or
// nothing, never crash, and the marker scanner must agree with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imap/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto response = tw::parse_response(bytes)) {
    const auto form = tw::debug_form(*response);
    if (form.empty()) std::abort();
  }
  if (auto length = tw::literal_length_at_end(bytes)) {
    if (*length > 9999999999ULL) std::abort();
  }
  return 0;
}
