// Every whole-text entry point of the data files and every argument decoder
// on arbitrary bytes. Whatever reads must write back to text that reads the
// same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/command_arg.hpp"
#include "records/records.hpp"

namespace {

// T is deduced from the parser passed in. Rejected input ends the check quietly; accepted input
// must survive writing and reading. The two values are compared, not the texts, so input that
// differs from the written form only in spacing still passes.
template <typename T>
void round_trip(tw::json::JsonResult<T> (*parse)(std::string_view), std::string_view text) {
  auto first = parse(text);
  if (!first) return;
  const std::string written = tw::json::to_json(*first);
  auto second = parse(written);
  if (!second || !(*second == *first)) std::abort();
}

template <typename T>
void decode(const tw::json::IpcValue& payload) {
  auto value = tw::json::decode_command_arg<T>("fuzz", "arg", payload);
  if (!value) return;
  // BulkAction is only decoded, never written back. Other values are wrapped under "arg" again,
  // because decode_command_arg looks its argument up by that name.
  if constexpr (!std::is_same_v<T, tw::BulkAction>) {
    // A decoded argument survives writing and decoding again.
    auto again = tw::json::parse_ipc_value("{\"arg\":" + tw::json::to_json(*value) + "}");
    if (!again) std::abort();
    auto second = tw::json::decode_command_arg<T>("fuzz", "arg", *again);
    if (!second || !(*second == *value)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(tw::parse_account_list, text);
  round_trip(tw::parse_settings, text);
  round_trip(tw::parse_contact_map, text);
  round_trip(tw::parse_draft, text);
  round_trip(tw::parse_folder_list, text);
  round_trip(tw::parse_folder_cache, text);
  round_trip(tw::parse_message_detail, text);

  // The data file parsers above have already seen the text, so stopping here skips only the
  // argument decoders. Each of them tries the same payload, and a type that does not fit simply
  // returns.
  auto payload = tw::json::parse_ipc_value(text);
  if (!payload) return 0;
  decode<tw::BulkAction>(*payload);
  decode<tw::Draft>(*payload);
  decode<tw::AccountInput>(*payload);
  decode<tw::AccountUpdate>(*payload);
  decode<tw::SettingsPatch>(*payload);
  decode<std::optional<tw::ListOptions>>(*payload);
  decode<tw::MessageRef>(*payload);
  decode<std::vector<tw::MessageRef>>(*payload);
  return 0;
}
