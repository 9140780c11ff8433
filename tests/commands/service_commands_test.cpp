/*
 * Runs commands by name with JSON text as arguments and compares the complete reply with the
 * expected one. Effects outside the reply are read from the fake shell and engine, which record
 * what reached them; answers a command needs are set on the fakes before the call.
 */
#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"

namespace tw::testing {
namespace {

using ServiceCommandsTest = CommandTest;

TEST_F(ServiceCommandsTest, TakeMailtoHandsEachUrlOutOnce) {
  EXPECT_EQ(call("take_mailto"), resolved("[]"));
  shell.mailto = {"mailto:a@example.org", "mailto:b@example.org?subject=Hi%20there"};
  // Both entries come back in stored order, and the next call finds an empty array again because
  // taking them clears the list.
  EXPECT_EQ(call("take_mailto"), resolved(R"(["mailto:a@example.org","mailto:b@example.org?subject=Hi%20there"])"));
  EXPECT_EQ(call("take_mailto"), resolved("[]"));
}

TEST_F(ServiceCommandsTest, OpenExternalHandsTheTextOverAndAnswersNull) {
  for (const char* url : {"mailto:a@example.org", "https://example.org/", "file:///etc/passwd", "just words"})
    EXPECT_EQ(call("open_external", std::string(R"({"url":")") + url + R"("})"), resolved("null"));
  // Even text that is no URL resolves to null, and all four strings arrive unchanged in call
  // order.
  EXPECT_EQ(shell.external, (std::vector<std::string>{"mailto:a@example.org", "https://example.org/",
                                                      "file:///etc/passwd", "just words"}));
}

TEST_F(ServiceCommandsTest, ConfirmPassesItsTextsAndAnswersTheChoice) {
  shell.confirm_answer = false;  // closed without a button
  EXPECT_EQ(call("confirm", R"({"text":"<b>Remove</b> Ann?","ok":"Remove","cancel":"Keep"})"), resolved("false"));
  // ASSERT ends the test here on a wrong size, since indexing an empty vector below would be
  // undefined.
  ASSERT_EQ(shell.confirm_requests.size(), 1u);
  EXPECT_EQ(shell.confirm_requests[0].text, "<b>Remove</b> Ann?");
  EXPECT_EQ(shell.confirm_requests[0].ok_label, "Remove");
  EXPECT_EQ(shell.confirm_requests[0].cancel_label, "Keep");
  shell.confirm_answer = true;
  EXPECT_EQ(call("confirm", R"({"text":"t","ok":"o","cancel":"c"})"), resolved("true"));
  // The arguments are taken in the order text, ok, cancel.
  EXPECT_TRUE(call("confirm", R"({"cancel":1,"ok":2})").text.starts_with("invalid args `text`"));
}

// The callback is taken by value and destroyed uncalled on return, so the command has to answer
// without it ever being invoked.
class DroppingShell : public FakeShell {
 public:
  void confirm(ConfirmRequest, std::function<void(bool)>) override {}
};

TEST_F(ServiceCommandsTest, ADialogThatGoesAwayWithoutAnswerIsACancel) {
  Harness dropping;
  dropping.shell = std::make_shared<DroppingShell>();
  EXPECT_EQ(dropping.call("confirm", R"({"text":"t","ok":"o","cancel":"c"})"), resolved("false"));
}

TEST_F(ServiceCommandsTest, SetUnreadHandsEveryCountToTheBadge) {
  // Each count is spliced in as a bare JSON number; the negative one must arrive unclamped.
  for (const char* count : {"3", "3", "0", "-5"}) call("set_unread", std::string(R"({"count":)") + count + "}");
  // The badge itself ignores repeats; the command passes every call on.
  EXPECT_EQ(shell.badges, (std::vector<std::int64_t>{3, 3, 0, -5}));
}

TEST_F(ServiceCommandsTest, ContactsSuggestGivesNoneForABlankQuery) {
  EXPECT_EQ(call("contacts_suggest", R"({"query":""})"), resolved("[]"));
  EXPECT_EQ(call("contacts_suggest", R"({"query":"   "})"), resolved("[]"));
}

TEST_F(ServiceCommandsTest, FlushOpsAnswersNullAfterTheEngineFlushed) {
  EXPECT_EQ(call("flush_ops"), resolved("null"));
  // Comparing the entire call log also proves that the engine recorded nothing else.
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"flush_ops"});
}

}  // namespace
}  // namespace tw::testing
