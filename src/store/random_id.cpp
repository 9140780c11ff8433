#include "store/random_id.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>

namespace tw {

std::string uuid_simple() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const auto b : bytes) {
    text += HEX[b >> 4];
    text += HEX[b & 0xF];
  }
  return text;
}

}  // namespace tw
