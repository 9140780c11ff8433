// The text reader on arbitrary bytes: typed records, lists, maps and
// strings. Whatever reads must write back to text that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_records.hpp"

namespace {

template <typename T>
void round_trip(std::string_view text) {
  auto first = tw::json::parse<T>(text);
  if (!first) return;
  const std::string written = tw::json::to_json(*first);
  auto second = tw::json::parse<T>(written);
  if (!second || !(*second == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<fuzz::Item>(text);
  round_trip<std::vector<fuzz::Item>>(text);
  round_trip<std::map<std::string, fuzz::Ref>>(text);
  round_trip<std::vector<std::string>>(text);
  // Any bytes written as a string read back as valid text.
  std::string out;
  tw::json::write_string(out, text);
  if (!tw::json::parse<std::string>(out)) std::abort();
  return 0;
}
