#pragma once
// One entry of the contact book, and the book as stored in contacts.json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "records/record.hpp"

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

void serialize_contact(std::string& out, const Contact& contact);
void serialize_contact_map(std::string& out, const ContactMap& contacts);
// The whole text of contacts.json; of a key given twice the later entry wins.
json::JsonResult<ContactMap> parse_contact_map(std::string_view bytes);

}  // namespace tw

namespace tw::json {

template <>
struct Record<Contact> {
  static constexpr std::string_view expecting = "struct Contact";
  static constexpr auto fields = std::tuple{
      optional("name", &Contact::name),
      required("address", &Contact::address),
      required("count", &Contact::count),
      required("lastUsed", &Contact::lastUsed),
  };
};

}  // namespace tw::json
