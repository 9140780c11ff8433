#pragma once
// One entry of the contact book, and the book as stored in contacts.json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tw {

struct Contact {
  std::optional<std::string> name;
  std::string address;
  std::uint32_t count = 0;
  // Unix milliseconds of the last recorded use.
  std::int64_t lastUsed = 0;

  bool operator==(const Contact&) const = default;
};

// Keyed by the lower-cased address, in ascending byte order of the keys
// (std::string compares its bytes as unsigned).
using ContactMap = std::map<std::string, Contact>;

}  // namespace tw
