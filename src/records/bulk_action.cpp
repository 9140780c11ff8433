/*
 * Turns a bulk action into its tag or display text, and decodes one from an IPC value. Decoding
 * first finds the tag in the object or array, maps it to an index in TAGS, and then decodes the
 * content for the variant alternative at that index. Failures are thrown as JsonError, which
 * decode_command_arg turns into a rejection of the call.
 */
#include "records/bulk_action.hpp"

#include <array>
#include <cstdio>

namespace tw {
namespace {

// Indexed by the variant's index in both directions, so the order must match the alternatives of
// BulkAction. A swapped pair would still compile but decode one action as another.
constexpr std::array<std::string_view, std::variant_size_v<BulkAction>> TAGS{
    "delete", "archive", "spam", "notSpam", "move", "seen", "flagged"};

// The target is only a diagnostic detail: quotes, backslashes and control
// characters are escaped so that the text stays on one line and unambiguous.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes would be negative and pass for control characters; as
    // unsigned they are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          out += escape;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

struct Formatter {
  std::string operator()(const bulk::Delete&) const { return "Delete"; }
  std::string operator()(const bulk::Archive&) const { return "Archive"; }
  std::string operator()(const bulk::Spam&) const { return "Spam"; }
  std::string operator()(const bulk::NotSpam&) const { return "NotSpam"; }
  std::string operator()(const bulk::Move& move) const {
    std::string text = "Move { target: ";
    append_quoted(text, move.target);
    text += " }";
    return text;
  }
  std::string operator()(const bulk::Seen& seen) const { return with_value("Seen", seen.value); }
  std::string operator()(const bulk::Flagged& flagged) const { return with_value("Flagged", flagged.value); }

  static std::string with_value(std::string_view name, bool value) {
    std::string text(name);
    text += value ? " { value: true }" : " { value: false }";
    return text;
  }
};

}  // namespace

std::string_view bulk_action_tag(const BulkAction& action) { return TAGS[action.index()]; }

std::string format_bulk_action(const BulkAction& action) { return std::visit(Formatter{}, action); }

}  // namespace tw

namespace tw::json {
namespace {

// The tag's value: a string naming one of the kinds, compared exactly.
std::size_t kind_of(const IpcValue& tag) {
  if (tag.kind() != IpcValue::Kind::string) throw JsonError(invalid_type(tag.describe(), "variant identifier"));
  for (std::size_t i = 0; i < TAGS.size(); ++i) {
    if (TAGS[i] == tag.text()) return i;
  }
  throw JsonError(unknown_variant(tag.text(), TAGS.data(), TAGS.size()));
}

// The content beside the tag: the object's other entries or the array's
// further elements. A kind without content ignores other entries but
// refuses further elements.
template <typename Content>
Content decode_content(const IpcValue& value) {
  Content content{};
  if constexpr (RecordType<Content>) {
    if (value.kind() == IpcValue::Kind::object) {
      decode_object(value.members(), content);
    } else {
      // The first element is the tag, so ["move", "Old"] hands only "Old" to the record.
      decode_elements(value.items().subspan(1), content, "1 element in sequence");
    }
  } else if (value.kind() == IpcValue::Kind::array && value.items().size() > 1) {
    // The tag is not counted: ["delete", 1] is reported as length 1.
    throw JsonError(invalid_length(value.items().size() - 1, "0 elements in sequence"));
  }
  return content;
}

template <std::size_t... I>
BulkAction decode_kind(std::size_t kind, const IpcValue& value, std::index_sequence<I...>) {
  BulkAction action;
  (void)((kind == I ? (action = decode_content<std::variant_alternative_t<I, BulkAction>>(value), true) : false) ||
         ...);
  return action;
}

}  // namespace

void JsonCodec<BulkAction>::decode(const IpcValue& value, BulkAction& out) {
  const IpcValue* tag = nullptr;
  if (value.kind() == IpcValue::Kind::object) {
    tag = value.find("kind");
  } else if (value.kind() == IpcValue::Kind::array) {
    if (!value.items().empty()) tag = &value.items()[0];
  } else {
    throw JsonError(invalid_type(value.describe(), "internally tagged enum BulkAction"));
  }
  // Reached by an object without "kind" and by an empty array alike.
  if (!tag) throw JsonError(missing_field("kind"));
  // The assignment comes after decoding, so a throw leaves `out` as it was.
  out = decode_kind(kind_of(*tag), value, std::make_index_sequence<std::variant_size_v<BulkAction>>{});
}

}  // namespace tw::json
