/*
 * Pins the two texts made from a bulk action: the display text with its fields, and the tag that
 * names the kind in JSON. One table feeds both functions.
 */
#include "records/bulk_action.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(BulkAction, DisplayTextAndTagOfEveryKind) {
  struct Case {
    BulkAction action;
    const char* display;
    const char* tag;
  };
  const Case cases[] = {
      {bulk::Delete{}, "Delete", "delete"},
      {bulk::Archive{}, "Archive", "archive"},
      {bulk::Spam{}, "Spam", "spam"},
      {bulk::NotSpam{}, "NotSpam", "notSpam"},
      {bulk::Move{"Projekte/Alt"}, "Move { target: \"Projekte/Alt\" }", "move"},
      {bulk::Move{""}, "Move { target: \"\" }", "move"},
      {bulk::Move{"a\"b\\c\nd\x01"}, "Move { target: \"a\\\"b\\\\c\\nd\\u{1}\" }", "move"},
      {bulk::Move{"Entw\u00FCrfe"}, "Move { target: \"Entw\u00FCrfe\" }", "move"},
      {bulk::Seen{true}, "Seen { value: true }", "seen"},
      {bulk::Seen{false}, "Seen { value: false }", "seen"},
      {bulk::Flagged{true}, "Flagged { value: true }", "flagged"},
      {bulk::Flagged{false}, "Flagged { value: false }", "flagged"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_bulk_action(c.action), c.display);
    EXPECT_EQ(bulk_action_tag(c.action), c.tag);
  }
}

}  // namespace
}  // namespace tw
