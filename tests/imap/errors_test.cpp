/*
 * Checks how failures from two sources become one CommandError. A server's refusal is sorted by
 * the first word of its response code, an I/O error by its kind, and an ImapFailure that already
 * holds a CommandError comes through unchanged. The expected values are built with
 * command_error_new, or directly where the detail must be absent and not merely empty.
 */
#include "imap/errors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "imap/imap_fixture.hpp"

namespace tw {
namespace {

// A failed comparison of errors in a test reads as the error, not its bytes.
TEST(ErrorPrinters, ShowTheCodeAndTheDetail) {
  EXPECT_EQ(::testing::PrintToString(command_error_new(ErrorCode::unreachable, "connection closed")),
            "unreachable: connection closed");
  // Without a detail the printer shows the bare code, with no colon after it.
  EXPECT_EQ(::testing::PrintToString(CommandError{ErrorCode::timeout, std::nullopt}), "timeout");
  EXPECT_EQ(::testing::PrintToString(ImapFailure(command_error_new(ErrorCode::tooLarge, "too big"))),
            "tooLarge: too big");
  EXPECT_EQ(::testing::PrintToString(ImapFailure(ImapFailure::Completion{"TOOBIG", "too big"})),
            "refused [TOOBIG] too big");
}

TEST(ErrorCodeFromImapResponse, MapsTheFirstWordOfTheResponseCode) {
  struct Case {
    const char* code;
    const char* text;
    ErrorCode expected;
    const char* detail;
  };
  // The first word is compared as a whole and in any case: "limit" counts as LIMIT and "OVERQUOTA
  // Storage" as OVERQUOTA, but UNAVAILABLEX is unknown. The detail keeps the full code in brackets
  // as the server wrote it. An empty code leaves the brackets out, while an empty text still
  // leaves the space behind them.
  const Case cases[] = {
      {"TRYCREATE", "Mailbox does not exist", ErrorCode::noFolder, "[TRYCREATE] Mailbox does not exist"},
      {"NONEXISTENT", "Unknown Mailbox", ErrorCode::noFolder, "[NONEXISTENT] Unknown Mailbox"},
      {"OVERQUOTA Storage", "Quota exceeded", ErrorCode::tooLarge, "[OVERQUOTA Storage] Quota exceeded"},
      {"limit", "Too many", ErrorCode::tooLarge, "[limit] Too many"},
      {"TOOBIG", "Too big", ErrorCode::tooLarge, "[TOOBIG] Too big"},
      {"UNAVAILABLE", "Backend down", ErrorCode::unreachable, "[UNAVAILABLE] Backend down"},
      {"UNAVAILABLEX", "close", ErrorCode::unknown, "[UNAVAILABLEX] close"},
      {"CANNOT", "No", ErrorCode::unknown, "[CANNOT] No"},
      {"", "Command unknown", ErrorCode::unknown, "Command unknown"},
      {"ALERT", "", ErrorCode::unknown, "[ALERT] "},
      // a server's control and bidi characters never reach a detail as they are
      {"", "Bad\x1b[2Jday", ErrorCode::unknown, "Bad\\u{1b}[2Jday"},
      {"ALERT\x07", "a\u202Eb \"q\" c\\d \u00fc", ErrorCode::unknown,
       "[ALERT\\u{7}] a\\u{202e}b \"q\" c\\d \u00fc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const ImapFailure failure(ImapFailure::Completion{c.code, c.text});
    EXPECT_EQ(error_code_from_imap_response(failure), command_error_new(c.expected, c.detail));
  }
}

TEST(ErrorCodeFromImapResponse, PassesErrorsThrough) {
  const CommandError closed = command_error_new(ErrorCode::unreachable, "connection closed");
  EXPECT_EQ(error_code_from_imap_response(ImapFailure(closed)), closed);
}

TEST(CommandErrorFromIo, SortsByKindAndKeepsTheText) {
  EXPECT_EQ(command_error_from_io({IoErrorKind::tls, "certificate verify failed"}),
            command_error_new(ErrorCode::tls, "certificate verify failed"));
  EXPECT_EQ(command_error_from_io({IoErrorKind::timeout, "Connection timed out"}),
            command_error_new(ErrorCode::timeout, "Connection timed out"));
  // An expired deadline of the program's own gives a timeout without detail, whereas a timeout
  // reported by the system keeps its text.
  EXPECT_EQ(command_error_from_io(deadline_expired()), (CommandError{ErrorCode::timeout, std::nullopt}));
  EXPECT_EQ(command_error_from_io({IoErrorKind::other, "Connection refused"}),
            command_error_new(ErrorCode::unreachable, "Connection refused"));
}

}  // namespace
}  // namespace tw
