/*
 * Pins the texts of error codes, error kinds, command errors and operation kinds, and the basic
 * behaviour of Result. Tables pair each value with its JSON text and, for codes, its display name.
 * The serializers write into a string passed by the caller, whereas the format functions return
 * their text.
 */
#include "records/error.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// The two texts differ in quotes and in the first letter: smtpAuth is "smtpAuth" in JSON and
// SmtpAuth for display.
TEST(ErrorCode, JsonTextAndDisplayNameOfEveryCode) {
  struct Case {
    ErrorCode code;
    const char* json;
    const char* display;
  };
  const Case cases[] = {
      {ErrorCode::auth, "\"auth\"", "Auth"},
      {ErrorCode::unreachable, "\"unreachable\"", "Unreachable"},
      {ErrorCode::timeout, "\"timeout\"", "Timeout"},
      {ErrorCode::tls, "\"tls\"", "Tls"},
      {ErrorCode::smtpAuth, "\"smtpAuth\"", "SmtpAuth"},
      {ErrorCode::smtpRejected, "\"smtpRejected\"", "SmtpRejected"},
      {ErrorCode::tooLarge, "\"tooLarge\"", "TooLarge"},
      {ErrorCode::noFolder, "\"noFolder\"", "NoFolder"},
      {ErrorCode::noAccount, "\"noAccount\"", "NoAccount"},
      {ErrorCode::storage, "\"storage\"", "Storage"},
      {ErrorCode::unknown, "\"unknown\"", "Unknown"},
  };
  for (const auto& c : cases) {
    // A new string for each code, so that a comparison sees the text of this code alone.
    std::string out;
    serialize_error_code(out, c.code);
    EXPECT_EQ(out, c.json);
    EXPECT_EQ(format_error_code(c.code), c.display);
  }
}

// The page knows the kinds by these texts.
TEST(ErrorKind, JsonTextOfEveryKind) {
  const std::pair<ErrorKind, const char*> cases[] = {
      {ErrorKind::imapExpectsTls, "\"imapExpectsTls\""},
      {ErrorKind::imapExpectsStarttls, "\"imapExpectsStarttls\""},
      {ErrorKind::smtpExpectsTls, "\"smtpExpectsTls\""},
      {ErrorKind::smtpExpectsStarttls, "\"smtpExpectsStarttls\""},
      {ErrorKind::addressRefused, "\"addressRefused\""},
      {ErrorKind::passwordStore, "\"passwordStore\""},
      {ErrorKind::diskFull, "\"diskFull\""},
      {ErrorKind::fileGone, "\"fileGone\""},
      {ErrorKind::fileDenied, "\"fileDenied\""},
      {ErrorKind::fileUnreadable, "\"fileUnreadable\""},
      {ErrorKind::alreadyDone, "\"alreadyDone\""},
      {ErrorKind::sendUnconfirmed, "\"sendUnconfirmed\""},
      {ErrorKind::notAFile, "\"notAFile\""},
      {ErrorKind::fileTooLarge, "\"fileTooLarge\""},
      {ErrorKind::attachmentNotAFile, "\"attachmentNotAFile\""},
      {ErrorKind::attachmentGone, "\"attachmentGone\""},
      {ErrorKind::attachmentTooLarge, "\"attachmentTooLarge\""},
      {ErrorKind::attachmentUnreadable, "\"attachmentUnreadable\""},
      {ErrorKind::messageTooLarge, "\"messageTooLarge\""},
  };
  // Ties the table to the enum's count: once the count is raised for a new kind, this stops
  // compiling until a row is added. It compares numbers only, so a kind listed twice in place of
  // another would pass.
  static_assert(std::size(cases) == ERROR_KIND_COUNT);
  for (const auto& [kind, json] : cases) {
    std::string out;
    serialize_error_kind(out, kind);
    EXPECT_EQ(out, json);
  }
  // The diagnostic line stays the code and the detail.
  EXPECT_EQ(format_command_error(command_error_new(ErrorCode::storage, "locked", ErrorKind::passwordStore)),
            "Storage: locked");
}

TEST(CommandError, DisplayText) {
  struct Case {
    CommandError error;
    const char* text;
  };
  // The detail is appended as it stands, without quoting, escaping or trimming: quotes, line
  // breaks and padding survive. An absent detail gives the bare code, while an empty one still
  // brings the separator, as in "Storage: ".
  const Case cases[] = {
      {{ErrorCode::noAccount, std::nullopt}, "NoAccount"},
      {{ErrorCode::storage, ""}, "Storage: "},
      {{ErrorCode::smtpRejected, "550 5.1.1: no \"such\" user\r\nbye"},
       "SmtpRejected: 550 5.1.1: no \"such\" user\r\nbye"},
      {{ErrorCode::unknown, "  padded  "}, "Unknown:   padded  "},
  };
  for (const auto& c : cases) EXPECT_EQ(format_command_error(c.error), c.text);
}

TEST(OpKind, FormsOfBothKinds) {
  // Shared by both calls on purpose of the check: serialize_op_kind appends without clearing, so
  // the two quoted texts end up side by side with nothing between them.
  std::string out;
  serialize_op_kind(out, OpKind::send);
  serialize_op_kind(out, OpKind::bulk);
  EXPECT_EQ(out, "\"send\"\"bulk\"");
  EXPECT_EQ(format_op_kind(OpKind::send), "Send");
  EXPECT_EQ(format_op_kind(OpKind::bulk), "Bulk");
}

// A Result is built implicitly from a plain value or from a command error, so functions can return
// either directly. The ASSERT lines end the test before a value or an error is read from the wrong
// state.
TEST(Result, CarriesValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = command_error_new(ErrorCode::timeout, "read");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, ErrorCode::timeout);
  // With no value to carry, a default-constructed Result<void> means success.
  Result<void> done;
  EXPECT_TRUE(done.ok());
}

}  // namespace
}  // namespace tw
