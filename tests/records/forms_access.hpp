#pragma once
// Reaching the forms of every record the way their callers do: the
// whole-text entry points for data files, an IPC value tree for arguments.

#include <optional>
#include <string>
#include <string_view>

#include "forms.hpp"
#include "records/command_arg.hpp"
#include "records/records.hpp"

namespace tw::testing {

template <typename T>
std::string written(const T& value) {
  return json::to_json(value);
}

// The error text without " at line L column C".
inline std::string without_position(std::string message) {
  const auto at = message.rfind(" at line ");
  if (at != std::string::npos) message.resize(at);
  return message;
}

// Whole text through the entry point its data file uses.
template <typename T>
json::JsonResult<T> parse_text(std::string_view bytes) {
  if constexpr (std::is_same_v<T, std::vector<Account>>) {
    return parse_account_list(bytes);
  } else if constexpr (std::is_same_v<T, Settings>) {
    return parse_settings(bytes);
  } else if constexpr (std::is_same_v<T, ContactMap>) {
    return parse_contact_map(bytes);
  } else if constexpr (std::is_same_v<T, Draft>) {
    return parse_draft(bytes);
  } else if constexpr (std::is_same_v<T, std::vector<Folder>>) {
    return parse_folder_list(bytes);
  } else if constexpr (std::is_same_v<T, FolderCache>) {
    return parse_folder_cache(bytes);
  } else if constexpr (std::is_same_v<T, MessageDetail>) {
    return parse_message_detail(bytes);
  } else {
    return json::parse<T>(bytes);
  }
}

// A payload {"arg": input} decoded the way a command takes its argument.
template <typename T>
json::JsonResult<T> decode_arg(std::string_view input) {
  const std::string payload = "{\"arg\":" + std::string(input) + "}";
  auto tree = json::parse_ipc_value(payload);
  if (!tree) return json::JsonError("payload: " + tree.error());
  auto value = json::decode_command_arg<T>("test_cmd", "arg", *tree);
  if (!value) {
    const std::string prefix = "invalid args `arg` for command `test_cmd`: ";
    std::string message = value.error();
    if (message.starts_with(prefix)) message.erase(0, prefix.size());
    return json::JsonError(message);
  }
  return value;
}

template <typename T>
std::string text_form(std::string_view input) {
  auto result = parse_text<T>(input);
  return result ? written(*result) : "!" + without_position(result.error());
}

template <typename T>
std::string ipc_form(std::string_view input) {
  auto result = decode_arg<T>(input);
  return result ? written(*result) : "!" + result.error();
}

inline std::string bulk_action_form(std::string_view input) {
  auto result = decode_arg<BulkAction>(input);
  return result ? format_bulk_action(*result) : "!" + result.error();
}

template <typename T>
std::optional<T> read_back(std::string_view json) {
  auto result = parse_text<T>(json);
  if (!result) {
    ADD_FAILURE() << result.error();
    return std::nullopt;
  }
  return std::move(*result);
}

template <typename T>
std::optional<T> decode_back(std::string_view json) {
  auto result = decode_arg<T>(json);
  if (!result) {
    ADD_FAILURE() << result.error();
    return std::nullopt;
  }
  return std::move(*result);
}

}  // namespace tw::testing
