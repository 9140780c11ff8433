#pragma once
// Test access to the JSON forms of a record type, whatever reader serves it:
// a case table gives an input text and what must come out, either the
// record written back (canonical form) or "!" and the reader's error text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tw::testing {

struct FormCase {
  std::string_view input;
  // The record written back after reading, or "!" followed by the error text
  // without its position; "!*" for any error where the wording is open.
  std::string_view expected;
};

inline void check_one(const std::string& what, const std::string& got, std::string_view expected) {
  if (expected == "!*") {
    EXPECT_EQ(got.substr(0, 1), "!") << what << " gave " << got;
  } else {
    EXPECT_EQ(got, expected) << what;
  }
}

// Every form accessor gives the record written back, or "!" + error text.
template <typename Reader>
void check_cases(const char* what, Reader read, const std::vector<FormCase>& cases) {
  for (const auto& c : cases) {
    check_one(std::string(what) + " input: " + std::string(c.input), read(c.input), c.expected);
  }
}

}  // namespace tw::testing
