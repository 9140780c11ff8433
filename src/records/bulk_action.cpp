#include "records/bulk_action.hpp"

#include <array>
#include <cstdio>

namespace tw {
namespace {

constexpr std::array<std::string_view, std::variant_size_v<BulkAction>> TAGS{
    "delete", "archive", "spam", "notSpam", "move", "seen", "flagged"};

// The target is only a diagnostic detail: quotes, backslashes and control
// characters are escaped so that the text stays on one line and unambiguous.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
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
