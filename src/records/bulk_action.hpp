#pragma once
// The action that mail_bulk applies to a selection of messages.

#include <string>
#include <variant>

#include "records/record.hpp"

namespace tw {

namespace bulk {
struct Delete {
  bool operator==(const Delete&) const = default;
};
struct Archive {
  bool operator==(const Archive&) const = default;
};
struct Spam {
  bool operator==(const Spam&) const = default;
};
struct NotSpam {
  bool operator==(const NotSpam&) const = default;
};
// The target is the destination folder's path, taken unchanged.
struct Move {
  std::string target;
  bool operator==(const Move&) const = default;
};
// true marks seen, false unseen.
struct Seen {
  bool value = false;
  bool operator==(const Seen&) const = default;
};
// true flags, false unflags.
struct Flagged {
  bool value = false;
  bool operator==(const Flagged&) const = default;
};
}  // namespace bulk

// The alternatives stand in the kinds' declaration order.
using BulkAction =
    std::variant<bulk::Delete, bulk::Archive, bulk::Spam, bulk::NotSpam, bulk::Move, bulk::Seen, bulk::Flagged>;

// The kind's JSON tag, e.g. "notSpam".
std::string_view bulk_action_tag(const BulkAction& action);

// The display text, e.g. Archive, Move { target: "Old" }, Seen { value: true };
// the detail of a noFolder error when the action's folder cannot be found.
std::string format_bulk_action(const BulkAction& action);

}  // namespace tw

namespace tw::json {

// Decoded only, from the "action" argument of mail_bulk: an object holding
// the tag "kind" with the content keys beside it, or an array of the tag and
// the content values.
template <>
struct JsonCodec<BulkAction> {
  static void decode(const IpcValue& value, BulkAction& out);
};

template <>
struct Record<bulk::Move> {
  static constexpr std::string_view expecting = "struct variant BulkAction::Move";
  static constexpr auto fields = std::tuple{required("target", &bulk::Move::target)};
};

template <>
struct Record<bulk::Seen> {
  static constexpr std::string_view expecting = "struct variant BulkAction::Seen";
  static constexpr auto fields = std::tuple{required("value", &bulk::Seen::value)};
};

template <>
struct Record<bulk::Flagged> {
  static constexpr std::string_view expecting = "struct variant BulkAction::Flagged";
  static constexpr auto fields = std::tuple{required("value", &bulk::Flagged::value)};
};

}  // namespace tw::json
