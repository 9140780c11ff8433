/*
 * Checks how a bulk action is read from a command argument, either as an object that names its
 * kind under "kind" or as an array that starts with the tag. The table runs through
 * bulk_action_form, which wraps each input in a payload, decodes it and gives the display text, or
 * "!" and the error with the command prefix cut off. The second test calls the decoder itself, so
 * the full message with its prefix is pinned as well.
 */
#include "forms_access.hpp"

namespace tw {
namespace {

// The two forms treat surplus differently: unknown object keys are ignored, even "target" on an
// archive, while a surplus array element is refused. Array lengths in the errors leave out the
// tag, so ["move","a","b"] reports 2 and ["move"] reports 0. Tags match by exact case, and "kind"
// may stand after the other keys.
TEST(BulkActionForms, DecodingEveryKindInBothForms) {
  const std::string tags = "one of `delete`, `archive`, `spam`, `notSpam`, `move`, `seen`, `flagged`";
  // FormCase holds only views, so the messages built with + must outlive the check. They do as
  // temporaries of this one full expression; moving the table into a variable would leave those
  // views dangling.
  testing::check_cases(
      "action", testing::bulk_action_form,
      {
          {R"({"kind":"delete"})", "Delete"},
          {R"({"kind":"archive","target":5,"x":[1]})", "Archive"},
          {R"({"kind":"spam"})", "Spam"},
          {R"({"kind":"notSpam"})", "NotSpam"},
          {R"({"target":"Old/2023","kind":"move"})", R"(Move { target: "Old/2023" })"},
          {R"({"kind":"move","target":" x "})", R"(Move { target: " x " })"},
          {R"({"kind":"seen","value":true})", "Seen { value: true }"},
          {R"({"kind":"seen","value":false,"other":1})", "Seen { value: false }"},
          {R"({"value":true,"kind":"flagged"})", "Flagged { value: true }"},
          {R"(["delete"])", "Delete"},
          {R"(["archive"])", "Archive"},
          {R"(["spam"])", "Spam"},
          {R"(["notSpam"])", "NotSpam"},
          {R"(["move","Old"])", R"(Move { target: "Old" })"},
          {R"(["seen",false])", "Seen { value: false }"},
          {R"(["flagged",true])", "Flagged { value: true }"},
          // Refusals.
          {R"(["archive",1])", "!invalid length 1, expected 0 elements in sequence"},
          {R"(["move"])", "!invalid length 0, expected struct variant BulkAction::Move with 1 element"},
          {R"(["seen"])", "!invalid length 0, expected struct variant BulkAction::Seen with 1 element"},
          {R"(["flagged"])", "!invalid length 0, expected struct variant BulkAction::Flagged with 1 element"},
          {R"(["move","a","b"])", "!invalid length 2, expected 1 element in sequence"},
          {R"({"kind":"move"})", "!missing field `target`"},
          {R"({"kind":"flagged"})", "!missing field `value`"},
          {R"({"kind":"seen"})", "!missing field `value`"},
          {R"({"kind":"flagged","value":1})", "!invalid type: integer `1`, expected a boolean"},
          {R"({"kind":"flagged","value":"true"})", "!invalid type: string \"true\", expected a boolean"},
          {R"({"kind":"move","target":null})", "!invalid type: null, expected a string"},
          {R"(["move",3])", "!invalid type: integer `3`, expected a string"},
          {R"({"kind":"Delete"})", "!unknown variant `Delete`, expected " + tags},
          {R"({"kind":"not_spam"})", "!unknown variant `not_spam`, expected " + tags},
          {R"({"kind":"notspam"})", "!unknown variant `notspam`, expected " + tags},
          {R"(["Move","x"])", "!unknown variant `Move`, expected " + tags},
          {R"({"kind":3})", "!invalid type: integer `3`, expected variant identifier"},
          {R"([null])", "!invalid type: null, expected variant identifier"},
          {R"({"target":"x"})", "!missing field `kind`"},
          {"{}", "!missing field `kind`"},
          {"[]", "!missing field `kind`"},
          {"null", "!invalid type: null, expected internally tagged enum BulkAction"},
          {R"("delete")", "!invalid type: string \"delete\", expected internally tagged enum BulkAction"},
          {"true", "!invalid type: boolean `true`, expected internally tagged enum BulkAction"},
          {"1.5", "!invalid type: floating point `1.5`, expected internally tagged enum BulkAction"},
      });
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

TEST(BulkActionForms, RejectionNamesArgumentAndCommand) {
  auto payload = json::parse_ipc_value(R"({"messages":[],"action":{"kind":"Delete"}})");
  // A failed parse has no tree to hand on, so the test must stop here before *payload is used.
  ASSERT_TRUE(payload.ok());
  // The argument is picked out of the payload by name; the neighbouring "messages" key plays no
  // part in the result.
  const auto action = json::decode_command_arg<BulkAction>("mail_bulk", "action", *payload);
  ASSERT_FALSE(action.ok());
  EXPECT_EQ(action.error(),
            "invalid args `action` for command `mail_bulk`: unknown variant `Delete`, expected one of `delete`, "
            "`archive`, `spam`, `notSpam`, `move`, `seen`, `flagged`");
}

}  // namespace
}  // namespace tw
