/*
 * Draws 16 bytes from a replaceable source, marks them as a UUID and spells them in hex. The
 * source pointer is atomic and loaded once per id, so a swap meanwhile does not mix two sources.
 */
#include "store/random_id.hpp"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tw {
namespace {

long system_random(void* buffer, unsigned long length) { return ::getrandom(buffer, length, 0); }

std::atomic<RandomSource> random_source{&system_random};

}  // namespace

void set_random_source_for_tests(RandomSource source) {
  random_source.store(source != nullptr ? source : &system_random);
}

std::optional<IoError> make_uuid_simple(std::string& out) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  const RandomSource source = random_source.load();
  // A source may give fewer bytes than asked: after 10 of 16, the next call asks for 6 at offset
  // 10.
  while (filled < bytes.size()) {
    const long n = source(bytes.data() + filled, bytes.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Zero bytes is a failure too, as asking again might never end.
      return IoError{n < 0 && errno != 0 ? errno : EIO};
    }
  }
  // The version goes in the high half of byte 6, the variant in the top two bits of byte 8: 0xFF
  // becomes 0x4F and 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  // Cleared only now, so a failure leaves the caller's text as it was.
  out.clear();
  out.reserve(32);
  for (const auto b : bytes) {
    out += HEX[b >> 4];
    out += HEX[b & 0xF];
  }
  return std::nullopt;
}

std::string uuid_simple() {
  std::string id;
  if (auto error = make_uuid_simple(id)) {
    throw std::system_error(error->os_code, std::generic_category(), "no random bytes");
  }
  return id;
}

}  // namespace tw
