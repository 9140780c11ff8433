/*
 * Declares plain value types and, through specializations of Enum and Record in tw::json, the JSON
 * names and field rules by which the generic reader and writer handle them. Item nests Ref both in
 * a list and as an optional. The defaulted equality operators let a target compare a value with
 * its reread copy.
 */
#pragma once
// Small records covering every field kind, for the fuzz targets.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace fuzz {

enum class Role : std::uint8_t { inbox, sent, trash };

struct Ref {
  std::string account;
  std::uint32_t uid = 0;
  bool operator==(const Ref&) const = default;
};

struct Item {
  std::string id;
  std::uint16_t port = 0;
  std::uint64_t size = 0;
  std::int64_t stamp = 0;
  // Starts true, so a default here differs from a zeroed value.
  bool on = true;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  std::optional<Role> role;
  std::vector<Ref> refs;
  std::optional<Ref> ref;
  bool operator==(const Item&) const = default;
};

}  // namespace fuzz

namespace tw::json {

template <>
struct Enum<fuzz::Role> {
  // Listed in the order of the enumerators: inbox is 0, sent 1 and trash 2.
  static constexpr std::array<std::string_view, 3> names{"inbox", "sent", "trash"};
};

template <>
struct Record<fuzz::Ref> {
  static constexpr std::string_view expecting = "struct Ref";
  static constexpr auto fields = std::tuple{
      required("account", &fuzz::Ref::account),
      required("uid", &fuzz::Ref::uid),
  };
};

template <>
struct Record<fuzz::Item> {
  static constexpr std::string_view expecting = "struct Item";
  // The id, port and size are required; the other fields use the defaulted and optional kinds.
  static constexpr auto fields = std::tuple{
      required("id", &fuzz::Item::id),
      required("port", &fuzz::Item::port),
      required<UsizeCodec>("size", &fuzz::Item::size),
      defaulted("stamp", &fuzz::Item::stamp),
      defaulted("on", &fuzz::Item::on),
      defaulted("tags", &fuzz::Item::tags),
      optional("note", &fuzz::Item::note),
      optional("role", &fuzz::Item::role),
      defaulted("refs", &fuzz::Item::refs),
      optional_defaulted("ref", &fuzz::Item::ref),
  };
};

}  // namespace tw::json
