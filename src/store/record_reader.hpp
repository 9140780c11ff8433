#pragma once
// The records' whole-text entry points (parse_settings, parse_account_list,
// ...) in the shape load_json_opt and migrate_legacy_data take them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/json_reader.hpp"

namespace tw {

// Wraps `parse` so that a failure gives none and leaves the reader's error
// text, position included, in the second argument:
//   load_json_opt(path, record_reader(parse_settings))
template <typename T>
auto record_reader(json::JsonResult<T> (*parse)(std::string_view)) {
  return [parse](std::string_view bytes, std::string& error) -> std::optional<T> {
    auto result = parse(bytes);
    if (!result) {
      error = result.error();
      return std::nullopt;
    }
    return std::move(result).value();
  };
}

}  // namespace tw
