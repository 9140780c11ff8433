// The SMTP client and account verification against the testbed's Dovecot
// and aiosmtpd.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "imap/imap_fixture.hpp"
#include "smtp/client.hpp"
#include "smtp/verify.hpp"
#include "support/testbed.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Drives account verification and the SMTP client against running servers and compares the
// resulting errors, often down to their full text. Tests take one of two routes. input() and
// verify() run the whole account check, IMAP login included, while send() and the direct
// SmtpConnection::open call deal with SMTP alone and hand the raw failure to classify_smtp_error.
// The testbed is shared, and its control rules stay in force between connections, so the test that
// sets them writes them before connecting and resets them at the end.
class SmtpLive : public ImapTest {
 protected:
  const Testbed& bed = Testbed::get();

  // The IMAP half is fixed to the TLS port and one password serves both protocols, so callers vary
  // just the SMTP half and may overwrite single fields afterwards.
  AccountInput input(const TestbedUser& user, Security smtp_security, std::uint16_t smtp_port) const {
    AccountInput out;
    out.name = "Test";
    out.email = user.name;
    out.password = user.password;
    // Filled by position: host, port and security for IMAP, then the same three for SMTP.
    out.server = {bed.host, bed.imaps_port, Security::tls, bed.host, smtp_port, smtp_security};
    return out;
  }

  // Takes the input by value, so a test can go on using its own copy after the call.
  Result<void> verify(AccountInput in) {
    VerifyLimits limits;
    limits.smtp = {5s, 5s};
    return run(verify_account(std::move(in), limits));
  }

  // The two failures leave by different paths: an error from smtp_transport is already a command
  // error and is returned as it is, while one from smtp_send_raw has to be classified first.
  Result<void> send(const ServerSettings& server, const TestbedUser& user, SmtpEnvelope envelope) {
    auto transport = smtp_transport(server, user.name, user.password);
    if (!transport) return std::move(transport).error();
    auto sent = run(smtp_send_raw(*transport, envelope, "Subject: forced\r\n\r\nhello\r\n"));
    if (!sent) return classify_smtp_error(std::move(sent).error());
    return {};
  }
};

// Binding to port 0 lets the system pick a free port. The acceptor closes on return, so nothing
// listens on that number any more and a connection to it is refused.
std::uint16_t refusing_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST_F(SmtpLive, ASecurityChoiceThatDoesNotFitTheSmtpPortIsNamed) {
  struct Case {
    const char* name;
    Security security;
    std::uint16_t port;
    std::string_view words;
    ErrorKind kind;
  };
  const Case cases[] = {
      // The SMTPS port waits in silence for a hello; the probe finds it out.
      {"STARTTLS on the SMTPS port", Security::starttls, bed.smtps_port, TLS_PORT_FOR_STARTTLS,
       ErrorKind::smtpExpectsTls},
      // The plain port greets in text, which the handshake reads instead of a hello.
      {"TLS on the STARTTLS port", Security::tls, bed.smtp_port, NOT_A_TLS_PORT, ErrorKind::smtpExpectsStarttls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls verify_account directly, because verify() would set 5 s limits instead of these 20 s
    // ones.
    VerifyLimits limits;
    limits.smtp.connect = 20s;
    limits.smtp.io = 20s;
    auto verified = run(verify_account(input(bed.user1, c.security, c.port), limits));
    // An ASSERT, because the comparison below reads error(), which needs a failed result. It also
    // ends the loop, so later cases do not run after a failure here.
    ASSERT_FALSE(verified.ok());
    // The detail is the SMTP client's whole text; the kind is what the window goes by.
    EXPECT_EQ(verified.error(), command_error_new(ErrorCode::tls, "tls error: " + std::string(c.words), c.kind));
  }
}

TEST_F(SmtpLive, VerifiesOverSmtpsAndStartTlsWithTrimmedNames) {
  auto implicit = input(bed.user1, Security::tls, bed.smtps_port);
  // The blanks and the tab must be trimmed before login and name lookup for this verification to
  // succeed.
  implicit.email = " " + implicit.email + " \t";
  implicit.server.smtpHost = "  " + bed.host + " ";
  const auto ok1 = verify(implicit);
  EXPECT_TRUE(ok1.ok()) << format_command_error(ok1.error());

  // bob's password holds a blank, a quote, a backslash and a non-ASCII letter.
  const auto ok2 = verify(input(bed.user2, Security::starttls, bed.smtp_port));
  EXPECT_TRUE(ok2.ok()) << format_command_error(ok2.error());
}

TEST_F(SmtpLive, VerificationFailuresMapToTheirCodes) {
  // The same wrong password goes to both protocols, yet the expected code is auth and not
  // smtpAuth: the IMAP failure is the one reported.
  auto wrong_imap = input(bed.user1, Security::tls, bed.smtps_port);
  wrong_imap.password = "wrong";
  EXPECT_EQ(verify(wrong_imap).error().code, ErrorCode::auth);

  // Just the SMTP host is changed, so the IMAP half still passes and the TLS error comes from the
  // SMTP step.
  auto wrong_cert = input(bed.user1, Security::tls, bed.smtps_port);
  wrong_cert.server.smtpHost = bed.wrong_name_host;
  const auto tls = verify(wrong_cert);
  ASSERT_FALSE(tls.ok());
  EXPECT_EQ(tls.error().code, ErrorCode::tls);
  EXPECT_THAT(*tls.error().detail, HasSubstr("tls error"));

  const auto refused = verify(input(bed.user1, Security::tls, refusing_port()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::unreachable);
}

// Verification would report a wrong password as an IMAP failure, so this test opens the SMTP
// connection by itself.
TEST_F(SmtpLive, WrongSmtpPasswordIsSmtpAuth) {
  ServerSettings server{bed.host, bed.imaps_port, Security::tls, bed.host, bed.smtps_port, Security::tls};
  auto transport = smtp_transport(server, bed.user1.name, "wrong");
  // Building the transport succeeds even with a wrong password; the refusal appears once the
  // connection is opened and logs in.
  ASSERT_TRUE(transport.ok());
  auto opened = run(SmtpConnection::open(*transport));
  ASSERT_FALSE(opened.ok());
  const auto error = classify_smtp_error(std::move(opened).error());
  EXPECT_EQ(error.code, ErrorCode::smtpAuth);
  EXPECT_THAT(*error.detail, HasSubstr("permanent error (535)"));
}

// The address in each envelope selects the forced reply. The class of the reply sets the wording,
// 4xx giving "transient" and 5xx "permanent", but not the code: 450 and 550 both become
// smtpRejected, while 552 becomes tooLarge and 454 becomes smtpAuth.
TEST_F(SmtpLive, ForcedRefusalsFollowTheClassificationTable) {
  ServerSettings server{bed.host, bed.imaps_port, Security::tls, bed.host, bed.smtps_port, Security::tls};
  struct Case {
    SmtpEnvelope envelope;
    CommandError expected;
  };
  const std::string from = bed.user1.name;
  const Case cases[] = {
      {{from, {"reject-552@tarnwick.test"}},
       command_error_new(ErrorCode::tooLarge,
                         "permanent error (552): 5.3.4 Message size exceeds fixed maximum message size (forced)")},
      {{from, {"reject-554@tarnwick.test"}},
       command_error_new(ErrorCode::smtpRejected, "permanent error (554): 5.7.1 Transaction failed (forced)")},
      {{from, {"reject-550@tarnwick.test"}},
       command_error_new(ErrorCode::smtpRejected, "permanent error (550): 5.1.1 Mailbox unavailable (forced)")},
      {{from, {"reject-data-554@tarnwick.test"}},
       command_error_new(ErrorCode::smtpRejected, "permanent error (554): 5.7.1 Transaction failed (forced)")},
      {{from, {"reject-450@tarnwick.test"}},
       command_error_new(ErrorCode::smtpRejected, "transient error (450): 4.2.1 Mailbox busy (forced)")},
      {{from, {"reject-454@tarnwick.test"}},
       command_error_new(ErrorCode::smtpAuth,
                         "transient error (454): 4.7.0 Temporary authentication failure (forced)")},
      {{"reject-553@tarnwick.test", {bed.user2.name}},
       command_error_new(ErrorCode::smtpRejected, "permanent error (553): 5.1.3 Mailbox name not allowed (forced)")},
  };
  for (const auto& c : cases) {
    // The trace shows the first recipient, so in the 553 case, where the sender is refused, it
    // shows the second user's name.
    SCOPED_TRACE(c.envelope.to.front());
    EXPECT_EQ(send(server, bed.user1, c.envelope).error(), c.expected);
  }
}

// Every test that writes the control file is in this one case.
TEST_F(SmtpLive, ControlledServerBehaviour) {
  // A NOOP reply must be exactly 250 to count: 252 is positive, yet it gives unreachable without
  // detail, just as 502 does. A refused QUIT also fails the verification, although it comes at the
  // end of the session.
  struct Case {
    const char* name;
    const char* rules;
    Security security;
    // No value means that the verification must succeed.
    std::optional<CommandError> expected;
  };
  const Case cases[] = {
      {"STARTTLS not announced", "HIDE STARTTLS", Security::starttls,
       command_error_new(ErrorCode::tls, "tls error: STARTTLS is not supported on this server")},
      {"no AUTH announced", "HIDE AUTH", Security::tls,
       command_error_new(ErrorCode::unknown,
                         "internal client error: No compatible authentication mechanism was found")},
      {"NOOP positive but not 250", "NOOP 252 2.0.0 fine", Security::tls,
       CommandError{ErrorCode::unreachable, std::nullopt}},
      {"NOOP refused", "NOOP 502 5.5.1 no", Security::tls, CommandError{ErrorCode::unreachable, std::nullopt}},
      {"QUIT refused", "QUIT 554 5.0.0 no", Security::tls,
       command_error_new(ErrorCode::smtpRejected, "permanent error (554): 5.0.0 no")},
      {"AUTH answered 454", "AUTH 454", Security::starttls,
       command_error_new(ErrorCode::smtpAuth,
                         "transient error (454): 4.7.0 Temporary authentication failure (forced)")},
      {"greeting refused", "CONNECT 554 5.3.2 closed", Security::tls,
       command_error_new(ErrorCode::smtpRejected, "permanent error (554): 5.3.2 closed")},
      {"everything as usual", "", Security::starttls, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before verify(), whose connection is the one that should meet these rules.
    bed.set_smtp_control(c.rules);
    // The rules are tested on separate control ports, and the port must match the security:
    // implicit TLS takes the SMTPS one, STARTTLS the other.
    const auto port = c.security == Security::tls ? bed.smtps_control_port : bed.smtp_control_port;
    const auto outcome = verify(input(bed.user1, c.security, port));
    if (c.expected) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), *c.expected);
    } else {
      EXPECT_TRUE(outcome.ok()) << format_command_error(outcome.error());
    }
  }
  bed.set_smtp_control("");
}

}  // namespace
}  // namespace tw::test
