#pragma once
// A record a failed comparison names is printed as the JSON the program
// writes for it, field by field, instead of as the bytes of the object.

#include <ostream>
#include <string>

#include "records/record.hpp"

namespace tw {

template <json::RecordType T>
void PrintTo(const T& value, std::ostream* out) {
  std::string text;
  json::write(text, value);
  *out << text;
}

}  // namespace tw
