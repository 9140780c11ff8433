// The IPC payload parser on arbitrary bytes, then argument decoding of
// whatever parsed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_records.hpp"
#include "records/command_arg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto payload = tw::json::parse_ipc_value(text);
  if (!payload) return 0;
  const auto& args = *payload;
  auto item = tw::json::decode_command_arg<fuzz::Item>("fuzz", "item", args);
  if (item) {
    // A decoded record writes text that decodes to the same record.
    auto again = tw::json::parse_ipc_value(tw::json::to_json(*item));
    if (!again) std::abort();
    auto decoded = tw::json::decode_value<fuzz::Item>(*again);
    if (!decoded || !(*decoded == *item)) std::abort();
  }
  (void)tw::json::decode_command_arg<std::optional<std::vector<fuzz::Ref>>>("fuzz", "refs", args);
  (void)tw::json::decode_command_arg<std::int64_t>("fuzz", "count", args);
  (void)tw::json::decode_command_arg<std::optional<fuzz::Role>>("fuzz", "role", args);
  for (const auto& member : args.members()) (void)member.value.describe();
  return 0;
}
