#pragma once
// The bridge between a record's whole-text reader and load_json_opt.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/json_reader.hpp"

namespace tw {

// Wraps a reader such as parse_draft into the form load_json_opt takes:
// the record, or none with the reader's error text.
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
