// Connection and login against the testbed's Dovecot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <string>

#include "imap/connect.hpp"
#include "imap/imap_fixture.hpp"
#include "support/testbed.hpp"

namespace tw::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Logs in to the testbed's servers through connect_with_timeout and checks the outcome: a session
// that can select INBOX, or an error with the expected code. The connect helpers derive the port
// from the security choice, so the tests that need a closed or mismatched port build their
// ImapLogin themselves. The untrusted CA case runs in a process of its own, because its trust
// store must differ from that of the other tests.
class ImapLive : public ImapTest {
 protected:
  const Testbed& bed = Testbed::get();

  // The password is separate from the user so that a test can pass a wrong one; the shorter
  // overload passes the user's own.
  Result<ImapSession> connect(const std::string& host, Security security, const TestbedUser& user,
                              std::string password) {
    ImapLogin login{host, security == Security::tls ? bed.imaps_port : bed.imap_port, security, user.name,
                    std::move(password)};
    return run(connect_with_timeout(std::move(login)));
  }
  Result<ImapSession> connect(const std::string& host, Security security, const TestbedUser& user) {
    return connect(host, security, user, user.password);
  }

  // Proves the session is logged in and usable.
  void expect_usable(ImapSession& session) {
    ImapCommand command;
    // SELECT is refused before authentication, so an OK here also proves that the login went
    // through.
    command.add("SELECT INBOX");
    ImapOutcome outcome = run(run_command(session, std::move(command)));
    EXPECT_TRUE(outcome.ok());
    EXPECT_FALSE(session.busy);
  }
};

TEST_F(ImapLive, LogsInOverImplicitTlsAndStartTls) {
  struct Case {
    const char* name;
    std::string host;
    Security security;
    const TestbedUser* user;
    // Whether the session must list LITERAL+. The reduced host's row is the one that expects
    // false.
    bool literal_plus;
  };
  const Case cases[] = {
      {"implicit TLS, AUTHENTICATE PLAIN", bed.host, Security::tls, &bed.user1, true},
      {"implicit TLS, a password with quote, backslash, blank and non-ASCII", bed.host, Security::tls,
       &bed.user2, true},
      {"STARTTLS where plain login is allowed", bed.host, Security::starttls, &bed.user1, true},
      {"STARTTLS where the server requires it", bed.strict_host, Security::starttls, &bed.user2, true},
      {"LOGIN with synchronising literals (no LITERAL+, no SASL-IR)", bed.reduced_host, Security::starttls,
       &bed.user2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = connect(c.host, c.security, *c.user);
    // Must stay an ASSERT: the lines below dereference the result, which holds no session after a
    // failure.
    ASSERT_TRUE(session.ok()) << format_command_error(session.error());
    EXPECT_TRUE(session->stream.is_tls());
    EXPECT_THAT(session->capabilities, Contains("IMAP4REV1"));
    EXPECT_EQ(has_capability(*session, "LITERAL+"), c.literal_plus);
    // The same tag value is expected in each row, over implicit TLS or STARTTLS and with or
    // without LITERAL+, so a login that takes more or fewer tagged commands shows up here.
    EXPECT_EQ(session->tag, 3u);
    expect_usable(*session);
  }
}

TEST_F(ImapLive, WrongPasswordIsAuth) {
  for (Security security : {Security::tls, Security::starttls}) {
    auto session = connect(bed.host, security, bed.user1, bed.user1.password + "x");
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().code, ErrorCode::auth) << format_command_error(session.error());
    // The rejected password is the right one plus "x", so this search finds either of them in the
    // error text.
    EXPECT_THAT(format_command_error(session.error()), Not(HasSubstr(bed.user1.password)));
  }
}

TEST_F(ImapLive, NobodyListeningIsUnreachable) {
  // A port that was free a moment ago.
  boost::asio::io_context io;
  // Port 0 lets the kernel pick a free port. It has to be read before close(), since a closed
  // acceptor has no local endpoint.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address(bed.host), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  ImapLogin login{bed.host, port, Security::tls, bed.user1.name, bed.user1.password};
  auto session = run(connect_with_timeout(std::move(login)));
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().code, ErrorCode::unreachable);
  EXPECT_TRUE(session.error().detail.has_value());
}

TEST_F(ImapLive, ASecurityChoiceThatDoesNotFitThePortIsNamed) {
  struct Case {
    const char* name;
    std::uint16_t port;
    Security security;
    std::string_view detail;
    ErrorKind kind;
  };
  const Case cases[] = {
      // The IMAPS port waits in silence for a hello; the probe finds it out.
      {"STARTTLS on the IMAPS port", bed.imaps_port, Security::starttls, TLS_PORT_FOR_STARTTLS,
       ErrorKind::imapExpectsTls},
      // The plain port greets in text, which the handshake reads instead of a hello.
      {"TLS on the plain IMAP port", bed.imap_port, Security::tls, NOT_A_TLS_PORT, ErrorKind::imapExpectsStarttls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImapLogin login{bed.host, c.port, c.security, bed.user1.name, bed.user1.password};
    auto session = run(connect_with_timeout(std::move(login)));
    ASSERT_FALSE(session.ok());
    // Both rows fail with ErrorCode::tls; the detail and the kind tell them apart, so the whole
    // error is compared.
    EXPECT_EQ(session.error(), command_error_new(ErrorCode::tls, std::string(c.detail), c.kind));
  }
}

TEST_F(ImapLive, ACertificateForAnotherNameIsTls) {
  for (Security security : {Security::tls, Security::starttls}) {
    // The same user logs in through bed.host in the first test with both security choices, so what
    // differs here is the host name.
    auto session = connect(bed.wrong_name_host, security, bed.user1);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().code, ErrorCode::tls) << format_command_error(session.error());
  }
}

TEST_F(ImapLive, ACertificateFromAnUntrustedCaIsTls) {
  // The trust store is read once per process: check in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the death test's child. The threadsafe style starts the test binary again for this
  // test alone, so no earlier connection there has read the trust store, and the changed
  // environment never reaches the parent.
  const auto attempt = [this] {
    ::setenv("SSL_CERT_FILE", bed.other_ca_file.c_str(), 1);
    auto session = connect(bed.host, Security::tls, bed.user1);
    // The exit code is what the parent checks: 0 for a tls error, 1 for a login that succeeds or
    // fails in another way.
    std::exit(!session.ok() && session.error().code == ErrorCode::tls ? 0 : 1);
  };
  EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tw::test
