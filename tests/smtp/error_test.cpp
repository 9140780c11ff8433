/*
 * Pins down how an SMTP failure is put into words and how it is sorted into the error code of a
 * command. The first test compares smtp_error_text with literal strings. The second runs
 * classify_smtp_error over a table and builds each expected detail with smtp_error_text, so it
 * relies on the first test for the exact wording.
 */
#include "smtp/error.hpp"

#include <gtest/gtest.h>


namespace tw {
namespace {

// Stands for an answer the server gave, so it has a reply code; the last field stays unset.
SmtpError reply(SmtpErrorKind kind, int code, std::string text) { return {kind, code, std::move(text), std::nullopt}; }

TEST(SmtpErrorText, NamesTheKindThenTheCodeThenTheCause) {
  // The code in parentheses appears only when the error has one, and "5.7.8" is kept as part of
  // the cause.
  EXPECT_EQ(smtp_error_text(reply(SmtpErrorKind::permanent, 535, "5.7.8 bad")), "permanent error (535): 5.7.8 bad");
  EXPECT_EQ(smtp_error_text(reply(SmtpErrorKind::transient, 451, "later")), "transient error (451): later");
  EXPECT_EQ(smtp_error_text(smtp_client_error("No compatible authentication mechanism was found")),
            "internal client error: No compatible authentication mechanism was found");
  EXPECT_EQ(smtp_error_text(smtp_tls_refusal("STARTTLS is not supported on this server")),
            "tls error: STARTTLS is not supported on this server");
  EXPECT_EQ(smtp_error_text(smtp_response_error("invalid reply code")), "response error: invalid reply code");
  // The cause is empty here, so "timed out" has to come from the I/O kind.
  EXPECT_EQ(smtp_error_text(smtp_io_error({IoErrorKind::timeout, ""})), "network error: timed out");
  EXPECT_EQ(smtp_error_text(smtp_io_error({IoErrorKind::tls, "certificate verify failed"})),
            "tls error: certificate verify failed");
  EXPECT_EQ(smtp_error_text({SmtpErrorKind::connection, std::nullopt, "Name or service not known", std::nullopt}),
            "Connection error: Name or service not known");
  // With neither code nor cause, the text ends without a colon.
  EXPECT_EQ(smtp_error_text({SmtpErrorKind::transport_closed, std::nullopt, std::nullopt, std::nullopt}),
            "transport has been shut down");
}

TEST(ClassifySmtpError, FirstMatchingRowDecidesAndTheDetailIsTheWholeText) {
  struct Case {
    SmtpError error;
    ErrorCode code;
  };
  // Neighbouring rows differ in what decides. 552 is tooLarge by its code, though its text says
  // "mailbox full", while 554 and 550 need size wording, in either letter case. The same word in a
  // transient 452 leaves it smtpRejected. A response error that mentions a certificate is tls,
  // otherwise unreachable. The client error stays unknown although it speaks of authentication.
  const Case cases[] = {
      {reply(SmtpErrorKind::permanent, 535, "5.7.8 Authentication credentials invalid"), ErrorCode::smtpAuth},
      {reply(SmtpErrorKind::permanent, 530, "Authentication required"), ErrorCode::smtpAuth},
      {reply(SmtpErrorKind::permanent, 534, "too weak"), ErrorCode::smtpAuth},
      {reply(SmtpErrorKind::permanent, 538, "encryption required"), ErrorCode::smtpAuth},
      {reply(SmtpErrorKind::permanent, 552, "mailbox full"), ErrorCode::tooLarge},
      {reply(SmtpErrorKind::transient, 454, "Temporary authentication failure"), ErrorCode::smtpAuth},
      {reply(SmtpErrorKind::permanent, 554, "message too large"), ErrorCode::tooLarge},
      {reply(SmtpErrorKind::permanent, 554, "Message TOO BIG"), ErrorCode::tooLarge},
      {reply(SmtpErrorKind::permanent, 550, "Message SIZE exceeds limit"), ErrorCode::tooLarge},
      {reply(SmtpErrorKind::permanent, 554, "5.7.1 Transaction failed"), ErrorCode::smtpRejected},
      {reply(SmtpErrorKind::permanent, 550, "5.1.1 Mailbox unavailable"), ErrorCode::smtpRejected},
      {reply(SmtpErrorKind::transient, 450, "Mailbox busy"), ErrorCode::smtpRejected},
      {reply(SmtpErrorKind::transient, 452, "Insufficient storage, size"), ErrorCode::smtpRejected},
      {smtp_io_error({IoErrorKind::timeout, ""}), ErrorCode::timeout},
      {smtp_io_error({IoErrorKind::timeout, "Connection timed out"}), ErrorCode::timeout},
      {smtp_io_error({IoErrorKind::tls, "handshake failure"}), ErrorCode::tls},
      {smtp_response_error("bad certificate in reply"), ErrorCode::tls},
      {smtp_client_error("No compatible authentication mechanism was found"), ErrorCode::unknown},
      {smtp_response_error("invalid reply code"), ErrorCode::unreachable},
      {smtp_io_error({IoErrorKind::other, "Connection reset by peer"}), ErrorCode::unreachable},
      {{SmtpErrorKind::connection, std::nullopt, "Connection refused", std::nullopt}, ErrorCode::unreachable},
      {{SmtpErrorKind::transport_closed, std::nullopt, std::nullopt, std::nullopt}, ErrorCode::unreachable},
  };
  for (const auto& c : cases) {
    const std::string text = smtp_error_text(c.error);
    // Names the failing row, since the loop goes on after a mismatch.
    SCOPED_TRACE(text);
    EXPECT_EQ(classify_smtp_error(c.error), command_error_new(c.code, text));
  }
}

}  // namespace
}  // namespace tw
