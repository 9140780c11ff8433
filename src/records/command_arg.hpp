#pragma once
// Taking one named argument out of an IPC invocation payload.

#include <string>
#include <string_view>

#include "records/ipc_value.hpp"
#include "records/record.hpp"

namespace tw::json {

// "invalid args `key` for command `name`: reason".
std::string command_arg_rejection(std::string_view command, std::string_view key, std::string_view reason);

// Decodes the argument `key` of `payload` with the type's codec: a record
// accepts its object and its array form. An optional argument (std::optional
// T) that is missing or null is absent; any other missing argument rejects
// the call. The error text is the whole rejection.
template <typename T, typename Codec = JsonCodec<T>>
JsonResult<T> decode_command_arg(std::string_view command, std::string_view key, const IpcValue& payload) {
  const IpcValue* value = payload.find(key);
  if (!value) {
    if constexpr (is_optional_v<T>) {
      return T{};
    } else {
      std::string reason = "command ";
      reason += command;
      reason += " missing required key ";
      reason += key;
      return JsonError(command_arg_rejection(command, key, reason));
    }
  }
  try {
    T out{};
    Codec::decode(*value, out);
    return out;
  } catch (const JsonError& error) {
    return JsonError(command_arg_rejection(command, key, error.message()));
  }
}

}  // namespace tw::json
