#pragma once
// GoogleTest printers for the errors every fallible operation returns, so a
// failed comparison reads "unreachable: connection closed" rather than the
// object's bytes. Found by argument-dependent lookup: include this header in
// a test that compares errors (the fixtures do).

#include <ostream>

#include "records/error.hpp"

namespace tw {

inline void PrintTo(ErrorCode code, std::ostream* out) { *out << error_code_json_text(code); }

inline void PrintTo(const CommandError& error, std::ostream* out) {
  *out << error_code_json_text(error.code);
  if (error.detail) *out << ": " << *error.detail;
}

}  // namespace tw
