// The decoder on any input, and the round trip: what the encoder writes for
// a text, the decoder reads back as that text; the wire form is printable ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imap/text.hpp"
#include "imap/utf7.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tw::utf7_decode(bytes);

  const std::string text = tw::text_from_bytes(bytes);
  const std::string wire = tw::utf7_encode(text);
  for (char c : wire) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  if (tw::utf7_decode(wire) != text) std::abort();
  return 0;
}
