/*
 * Runs the SMTP client against a scripted server and checks both what the client reports and what
 * it put on the wire. A script lists the lines expected from the client ("C:") and the replies to
 * them ("S:"); the transport is pointed at the server's port, and the test then sends a whole
 * message or just opens a session. Where the exchange matters, finish() must come back empty.
 * Tests about slow servers put a HeldClock in place first, so that the script moves the time on
 * instead of real waiting.
 */
#include "smtp/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imap/imap_fixture.hpp"
#include "net/test_pki.hpp"
#include "support/fake_server.hpp"
#include "support/held_clock.hpp"
#include "support/line_client.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

// Scripts and transports share this value, so the expected login lines match what the client is
// given.
const char* const PASSWORD = "s3cr3t-pw";

// The fake server's certificate, signed by the throw-away CA the client trusts.
const TlsFiles& server_tls() {
  // The static makes the files once per process and hands the same paths to later callers. They go
  // beside the CA file, so that directory must exist, which test_pki() sees to.
  static const TlsFiles files = [] {
    const auto& pki = test_pki();
    const auto dir = std::filesystem::path(pki.ca_file).parent_path();
    TlsFiles out{dir / "smtp-server.pem", dir / "smtp-server.key"};
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a server can read it.
    std::ofstream(out.cert_file) << pki.server.cert_pem;
    std::ofstream(out.key_file) << pki.server.key_pem;
    return out;
  }();
  return files;
}

// Builds the answer for AUTH PLAIN: an empty first field, the user and the password, parted by
// NULs and then encoded. For "alice" and the test password that is 1 + 5 + 1 + 9 = 16 bytes, or 24
// characters of base64.
std::string plain_response(std::string_view user, std::string_view password) {
  std::string message;
  // Added as a character, since the literal "\0" would count as an empty string and add nothing.
  message += '\0';
  message += user;
  message += '\0';
  message += password;
  return base64(message);
}

// Covers a session up to the successful login. It ends with a line break, so a test can append its
// own transaction directly.
const std::string GREET_AND_PLAIN = "S: 220 fake ESMTP\nC: EHLO tarnwick-mail\nS: 250-fake\nS: 250 AUTH LOGIN PLAIN\n"
                                    "C: AUTH PLAIN " + plain_response("alice", PASSWORD) + "\nS: 235 ok\n";

// Gives the tests a transport to the fake server and blocking calls: send() takes a message
// through a complete session, open() stops after the login and leaves the connection to the test.
class SmtpClientTest : public ImapTest {
 protected:
  void SetUp() override { server_tls(); }

  SmtpTransport transport_to(const FakeServer& server, Security security) {
    ServerSettings settings;
    // The blanks are deliberate: the connection succeeds only if the host name is trimmed.
    settings.smtpHost = " localhost ";
    settings.smtpPort = server.port();
    settings.smtpSecurity = security;
    auto made = smtp_transport(settings, "alice", PASSWORD);
    // This has to be an EXPECT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(made.ok());
    // The standard limits, a minute each: a test of one sets its own.
    return std::move(made).value();
  }

  SmtpResult<void> send(const SmtpTransport& transport, SmtpEnvelope envelope, std::string message) {
    // The envelope stays in this frame until run() returns, so it outlives the whole send.
    return run(smtp_send_raw(transport, envelope, std::move(message)));
  }

  SmtpResult<SmtpConnection> open(const SmtpTransport& transport) { return run(SmtpConnection::open(transport)); }
};

TEST_F(SmtpClientTest, SubmitsOverImplicitTlsWithPlainAndStuffsDots) {
  // A line that starts with a dot gets a second one, so "." goes out as ".." and cannot be taken
  // for the end of the message. A dot inside a line stays as it is, and the lone LF after
  // "inner.dot" ends a line just as a CRLF does.
  FakeServer server({GREET_AND_PLAIN + R"(
    C: MAIL FROM:<alice@tarnwick.test>
    S: 250 ok
    C: RCPT TO:<bob@tarnwick.test>
    S: 250 ok
    C: RCPT TO:<carol@example.org>
    S: 250 ok
    C: DATA
    S: 354 go ahead
    C: Subject: dots
    C:
    C: ..
    C: ..leading
    C: inner.dot
    C: bare lf
    C: .
    S: 250 queued
    C: QUIT
    S: 221 bye
  )"},
                    {.tls = server_tls(), .tls_from_start = true});
  // The text ends without a line break, yet the closing "." must stand on a line of its own, so
  // the client has to add the break.
  auto sent = send(transport_to(server, Security::tls), {"alice@tarnwick.test", {"bob@tarnwick.test", "carol@example.org"}},
                   "Subject: dots\r\n\r\n.\r\n.leading\r\ninner.dot\nbare lf");
  EXPECT_TRUE(sent.ok()) << smtp_error_text(sent.error());
  EXPECT_THAT(server.finish(), IsEmpty());
}

// A server without SMTPUTF8 takes only ASCII in the envelope: international
// domains go as A-labels, as the message's own headers carry them.
TEST_F(SmtpClientTest, InternationalDomainsGoIntoTheEnvelopeAsALabels) {
  // Sender and recipient are converted alike, and the plain ASCII recipient beside them is
  // unchanged. The conversion concerns the envelope; the message text is passed on as given.
  FakeServer server({GREET_AND_PLAIN + R"(
    C: MAIL FROM:<alice@xn--mnchen-3ya.test>
    S: 250 ok
    C: RCPT TO:<x@xn--bcher-kva.example>
    S: 250 ok
    C: RCPT TO:<bob@tarnwick.test>
    S: 250 ok
    C: DATA
    S: 354 go ahead
    C: Subject: idn
    C:
    C: hi
    C: .
    S: 250 queued
    C: QUIT
    S: 221 bye
  )"},
                    {.tls = server_tls(), .tls_from_start = true});
  auto sent = send(transport_to(server, Security::tls),
                   {"alice@m\xC3\xBCnchen.test", {"x@b\xC3\xBC" "cher.example", "bob@tarnwick.test"}},
                   "Subject: idn\r\n\r\nhi");
  EXPECT_TRUE(sent.ok()) << smtp_error_text(sent.error());
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SmtpClientTest, LogsInWithLoginWhenPlainIsNotOfferedOrCannotCarryTheCredentials) {
  struct Case {
    const char* name;
    const char* mechanisms;
    std::string user;
  };
  // The first case puts two reply lines into the EHLO answer, the others one. PLAIN parts its
  // fields with NULs, so a user name that contains one would be split wrongly; the third case must
  // therefore use LOGIN although PLAIN is listed first.
  const Case cases[] = {
      {"only LOGIN offered", "250-AUTH LOGIN\nS: 250 SIZE 100", "alice"},
      {"old AUTH= form", "250 AUTH=LOGIN", "alice"},
      {"NUL in the user name", "250 AUTH PLAIN LOGIN", std::string("al\0ice", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // LOGIN answers two prompts in turn, first with the user name and then with the password, each
    // encoded on its own line. The mechanisms text has to end with a "250 " line, or the EHLO
    // reply would never be complete.
    FakeServer server({std::string("S: 220-fake\nS: 220 ESMTP\nC: EHLO tarnwick-mail\nS: 250-fake\nS: ") + c.mechanisms +
                       "\nC: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\nC: " + base64(c.user) +
                       "\nS: 334 UGFzc3dvcmQ6\nC: " + base64(PASSWORD) + "\nS: 235 ok\nC: NOOP\nS: 250 ok\nC: QUIT\nX"},
                      {.tls = server_tls(), .tls_from_start = true});
    auto transport = transport_to(server, Security::tls);
    // transport_to() always logs in as "alice", so the user of the case is put in afterwards.
    transport.user = c.user;
    auto connection = open(transport);
    ASSERT_TRUE(connection.ok()) << smtp_error_text(connection.error());
    // A command after the login shows that replies and commands are still in step.
    auto noop = run(connection->noop());
    ASSERT_TRUE(noop.ok());
    EXPECT_EQ(noop->code, 250);
    // The script closes the connection after QUIT without a 221, and quit() must still count as a
    // success.
    EXPECT_TRUE(run(connection->quit()).ok());
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// The two EHLO replies offer different mechanisms so that the wire shows which one was used: AUTH
// PLAIN here would mean the list from before TLS was kept. The stray "250 injected" would
// otherwise pass for the reply to the second EHLO and leave each later reply one command behind.
TEST_F(SmtpClientTest, StartTlsDiscardsPlainBytesAndForgetsThePlainAnnouncement) {
  // The plain EHLO offers AUTH; the client still upgrades first, ignores the
  // bytes sent behind the go-ahead and logs in with what TLS's EHLO offers.
  FakeServer server({R"(
    S: 220 fake ESMTP
    C: EHLO tarnwick-mail
    S: 250-fake
    S: 250-AUTH PLAIN
    S: 250 STARTTLS
    C: STARTTLS
    R: 220 go ahead\r\n250 injected\r\n
    T
    C: EHLO tarnwick-mail
    S: 250-fake
    S: 250 AUTH LOGIN
    C: AUTH LOGIN
    S: 334 VXNlcm5hbWU6
    C: YWxpY2U=
    S: 334 UGFzc3dvcmQ6
    C: )" + base64(PASSWORD) + R"(
    S: 235 ok
    C: QUIT
    S: 221 bye
  )"},
                    {.tls = server_tls()});
  auto connection = open(transport_to(server, Security::starttls));
  ASSERT_TRUE(connection.ok()) << smtp_error_text(connection.error());
  EXPECT_TRUE(run(connection->quit()).ok());
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SmtpClientTest, AGreetingLateOrMissingOnAPortThatDoesNotAnswerInTlsIsReadAsBefore) {
  // The server keeps silent past the probe's moment; the second connection,
  // the probe's, meets a server that speaks no TLS.
  struct Case {
    const char* name;
    // The first script serves the client's own connection, the second the one opened by the probe.
    std::string script;
    std::string probe;
    bool logs_in;
    Clock::duration io;
  };
  // In the first case the greeting is held back until the probe's connection has closed, so the
  // order does not depend on timing. The session must then go on over the first connection and
  // upgrade by STARTTLS as usual.
  const Case cases[] = {
      {"the greeting comes after the probe, which is greeted in plain text", R"(
        A: probed
        S: 220 fake ESMTP
        C: EHLO tarnwick-mail
        S: 250-fake
        S: 250 STARTTLS
        C: STARTTLS
        S: 220 go ahead
        T
        C: EHLO tarnwick-mail
        S: 250-fake
        S: 250 AUTH PLAIN
        C: AUTH PLAIN )" + plain_response("alice", PASSWORD) + R"(
        S: 235 ok
      )", "S: 220 fake ESMTP\nA: <closed>\nE: probed", true, 60s},
      {"no greeting within the read limit, and the probe's connection closed", "", "X", false, 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script, c.probe}, {.tls = server_tls()});
    SmtpTransport transport = transport_to(server, Security::starttls);
    // The probe starts after 100 ms, well before a read limit of 1 s can end the attempt. The
    // other limits are a minute, so in the second case the read limit is the one that expires.
    transport.limits = {.connect = 60s, .io = c.io, .tls_probe = {.after = 100ms, .probe = 60s}};
    auto connection = open(transport);
    if (c.logs_in) {
      EXPECT_TRUE(connection.ok()) << smtp_error_text(connection.error());
    } else {
      ASSERT_FALSE(connection.ok());
      // The caller must see the ordinary timeout, not an error from the probe.
      EXPECT_EQ(classify_smtp_error(connection.error()),
                command_error_new(ErrorCode::timeout, "network error: timed out"));
    }
    // Without this check the test would also pass if no probe had been made.
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

TEST_F(SmtpClientTest, FailuresEndTheSessionWithoutSendingCredentialsOrMore) {
  struct Case {
    const char* name;
    std::string script;
    Security security;
    std::string text;
    ErrorCode code;
  };
  // Each script breaks off at the step that fails. The replies 454 and 535 are classed as
  // smtpAuth, but 502 and 554 as smtpRejected; malformed or cut replies count as unreachable. The
  // lines of a multi-line refusal are joined with a blank, as in the case of the wrong password.
  // The endless reply line is "220 " plus SMTP_MAX_LINE characters, four bytes over that constant
  // and without a line break, so the client has to stop by length.
  const Case cases[] = {
      {"STARTTLS not announced", "S: 220 fake\nC: EHLO tarnwick-mail\nS: 250-fake\nS: 250 AUTH PLAIN LOGIN",
       Security::starttls, "tls error: STARTTLS is not supported on this server", ErrorCode::tls},
      {"STARTTLS refused", "S: 220 fake\nC: EHLO tarnwick-mail\nS: 250-fake\nS: 250 STARTTLS\nC: STARTTLS\nS: 454 4.7.0 not now",
       Security::starttls, "transient error (454): 4.7.0 not now", ErrorCode::smtpAuth},
      {"no AUTH at all", "S: 220 fake\nC: EHLO tarnwick-mail\nS: 250-fake\nS: 250 SIZE 10", Security::tls,
       "internal client error: No compatible authentication mechanism was found", ErrorCode::unknown},
      {"only unknown mechanisms", "S: 220 fake\nC: EHLO tarnwick-mail\nS: 250-fake\nS: 250 AUTH CRAM-MD5 XOAUTH2", Security::tls,
       "internal client error: No compatible authentication mechanism was found", ErrorCode::unknown},
      {"wrong password", "S: 220 fake\nC: EHLO tarnwick-mail\nS: 250-fake\nS: 250 AUTH PLAIN\nC~: AUTH PLAIN .*\nS: 535-5.7.8 bad\nS: 535 5.7.8 credentials",
       Security::tls, "permanent error (535): 5.7.8 bad 5.7.8 credentials", ErrorCode::smtpAuth},
      {"greeting refuses", "S: 554 5.3.2 no service", Security::tls, "permanent error (554): 5.3.2 no service",
       ErrorCode::smtpRejected},
      {"greeting malformed", "S: hello there", Security::tls, "response error: invalid reply code",
       ErrorCode::unreachable},
      {"code changes in a multi-line reply", "S: 220-fake\nS: 250 fake", Security::tls,
       "response error: reply code changed within a multi-line reply", ErrorCode::unreachable},
      {"cut inside a reply", "S: 220 fake\nC: EHLO tarnwick-mail\nR: 250-fake\\r\\n250 AU\nX", Security::tls,
       "network error: connection closed by the server", ErrorCode::unreachable},
      {"reply line without end", "R: 220 " + std::string(SMTP_MAX_LINE, 'x'), Security::tls,
       "response error: reply line too long", ErrorCode::unreachable},
      {"silent server", "", Security::tls, "network error: timed out", ErrorCode::timeout},
      {"EHLO refused", "S: 220 fake\nC: EHLO tarnwick-mail\nS: 502 5.5.1 unrecognised", Security::tls,
       "permanent error (502): 5.5.1 unrecognised", ErrorCode::smtpRejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Implicit TLS starts before the greeting, while a STARTTLS session begins in plain text; the
    // server has to match the client or the handshake fails first.
    FakeServerOptions options{.tls = server_tls(), .tls_from_start = c.security == Security::tls};
    FakeServer server({c.script}, options);
    SmtpTransport transport = transport_to(server, c.security);
    // Only the silent server meets the limit of a read.
    if (c.code == ErrorCode::timeout) transport.limits.io = 1s;
    auto connection = open(transport);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(smtp_error_text(connection.error()), c.text);
    // The classified error keeps the full text as its message, so the server's own words reach the
    // caller.
    EXPECT_EQ(classify_smtp_error(connection.error()), command_error_new(c.code, c.text));
    server.finish();
  }
}

TEST_F(SmtpClientTest, RefusalsDuringTheTransactionCarryTheServersReply) {
  struct Case {
    const char* name;
    std::string exchange;
    std::string text;
  };
  // The cases follow the order of the transaction. The two about DATA differ in the moment: "data
  // refused" gets its 552 after the message has been sent, "DATA refused" gets a 554 instead of
  // the 354, so no message text may follow. A 4xx reply is reported as transient, a 5xx one as
  // permanent.
  const Case cases[] = {
      {"sender refused", "C: MAIL FROM:<alice@tarnwick.test>\nS: 553 5.1.3 no", "permanent error (553): 5.1.3 no"},
      {"recipient refused", "C: MAIL FROM:<alice@tarnwick.test>\nS: 250 ok\nC: RCPT TO:<bob@tarnwick.test>\nS: 450 busy",
       "transient error (450): busy"},
      {"data refused", "C: MAIL FROM:<alice@tarnwick.test>\nS: 250 ok\nC: RCPT TO:<bob@tarnwick.test>\nS: 250 ok\n"
                       "C: DATA\nS: 354 go\nC: hi\nC: .\nS: 552 too big",
       "permanent error (552): too big"},
      {"DATA refused", "C: MAIL FROM:<alice@tarnwick.test>\nS: 250 ok\nC: RCPT TO:<bob@tarnwick.test>\nS: 250 ok\n"
                       "C: DATA\nS: 554 no",
       "permanent error (554): no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({GREET_AND_PLAIN + c.exchange}, {.tls = server_tls(), .tls_from_start = true});
    auto sent = send(transport_to(server, Security::tls), {"alice@tarnwick.test", {"bob@tarnwick.test"}}, "hi");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(smtp_error_text(sent.error()), c.text);
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// A message larger than the SIZE the server announced is refused once the
// server has said so, before MAIL FROM: nothing of it reaches the server.
TEST_F(SmtpClientTest, AMessageOverTheAnnouncedSizeGoesNoFurtherThanTheLogin) {
  // That is 10 for the header, 4 for the two line breaks and 5 for the body. The line break and
  // the dot that end the transfer are not counted, or "SIZE 19" would already refuse it.
  const std::string message = "Subject: s\r\n\r\n12345";  // 19 bytes
  const std::string transaction =
      "C: MAIL FROM:<alice@tarnwick.test>\nS: 250 ok\nC: RCPT TO:<bob@tarnwick.test>\nS: 250 ok\n"
      "C: DATA\nS: 354 go\nC: Subject: s\nC:\nC: 12345\nC: .\nS: 250 queued\nC: QUIT\nS: 221 bye";
  struct Case {
    const char* name;
    const char* size;
    bool refused;
  };
  // The limit is inclusive: 19 bytes are over 18 but not over 19. Zero and a missing number both
  // mean that the client has nothing to compare with and sends.
  const Case cases[] = {
      {"one byte over", "SIZE 18", true},
      {"exactly the size", "SIZE 19", false},
      {"no fixed limit", "SIZE 0", false},
      {"no number", "SIZE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SIZE stands in a continued "250-" line, with AUTH in the closing one, so the client has to
    // read the whole reply to find both.
    const std::string greeting = std::string("S: 220 fake ESMTP\nC: EHLO tarnwick-mail\nS: 250-fake\nS: 250-") + c.size +
                                 "\nS: 250 AUTH PLAIN\nC: AUTH PLAIN " + plain_response("alice", PASSWORD) +
                                 "\nS: 235 ok\n";
    // In the refused case the script ends with the login, so a MAIL FROM would be a line it does
    // not expect.
    FakeServer server({greeting + (c.refused ? "" : transaction)}, {.tls = server_tls(), .tls_from_start = true});
    auto sent = send(transport_to(server, Security::tls), {"alice@tarnwick.test", {"bob@tarnwick.test"}}, message);
    if (c.refused) {
      ASSERT_FALSE(sent.ok());
      EXPECT_EQ(classify_smtp_error(sent.error()),
                command_error_new(ErrorCode::tooLarge, "message too large: the server takes at most 18 bytes"));
    } else {
      EXPECT_TRUE(sent.ok()) << smtp_error_text(sent.error());
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// A message far larger than the socket buffers hold, to a server that takes
// it slowly: the write limit holds for each piece, so a send that keeps
// moving goes through however long the whole takes, and one that stalls fails.
TEST_F(SmtpClientTest, ALargeMessageToASlowServerGoesThroughWhileItMovesAndFailsWhenItStalls) {
  constexpr int MARKS = 48;
  constexpr std::size_t BETWEEN_MARKS = 256 * 1024;
  const std::string line(998, 'x');
  std::string message = "Subject: large\r\n\r\n";
  for (int mark = 1; mark <= MARKS; ++mark) {
    // A line adds 998 + 2 = 1000 bytes, so 263 of them reach the 262144 between marks, and 48
    // marks make about 12.6 MB. The marks let the script say how far the server has read. No line
    // starts with a dot, so none is changed on the way.
    for (std::size_t size = 0; size < BETWEEN_MARKS; size += line.size() + 2) message += line + "\r\n";
    message += "mark-" + std::to_string(mark) + "\r\n";
  }
  // The server's reading moves the client's clock on, 100 ms a mark: 4.7 s
  // in all, past the 3 s limit, while a piece waits at most for what the
  // kernel holds (a few MiB, under 2 s of reading). The reply goes out early
  // and waits in the client's buffer: what the kernel holds of the message
  // when the client has written it all takes the server a while to read.
  const auto io_limit = 3s;
  // The clock is held for both passes and before the server and transport exist, so it applies to
  // them from the start.
  HeldClock clock;
  for (const bool stalls : {false, true}) {
    SCOPED_TRACE(stalls ? "the server stops reading half way" : "the server reads slowly");
    std::string script = GREET_AND_PLAIN +
                         "C: MAIL FROM:<alice@tarnwick.test>\nS: 250 ok\nC: RCPT TO:<bob@tarnwick.test>\nS: 250 ok\n"
                         "C: DATA\nS: 354 go ahead\nU: mark-1\nS: 250 queued\n";
    // Starts at 2 because the script has read mark 1 before it sends the early reply. That leaves
    // 47 steps of 100 ms.
    for (int mark = 2; mark <= MARKS; ++mark) {
      // The stall comes at mark 24, after 22 steps or 2.2 s, with over half of the message unread.
      // That is too much for the buffers to take in, so the client is left with a write that
      // cannot finish.
      if (stalls && mark == MARKS / 2) {
        // Reads nothing more while time passes, until the client gives up.
        script += "Q\nK+: 1000\n";
        break;
      }
      script += "K: 100\nU: mark-" + std::to_string(mark) + "\n";
    }
    if (!stalls) script += "U: .\nC: QUIT\nS: 221 bye\n";
    // A small receive buffer keeps the kernel from swallowing much of the message, so the client's
    // writes really have to wait for the server's reading.
    FakeServer server({script}, {.tls = server_tls(), .tls_from_start = true, .receive_buffer = 64 * 1024});
    auto transport = transport_to(server, Security::tls);
    transport.limits.io = io_limit;
    // Taken from the held clock, so the difference below is the time the script let pass, not the
    // time the test ran.
    const auto started = Clock::now();
    auto sent = send(transport, {"alice@tarnwick.test", {"bob@tarnwick.test"}}, message);
    if (stalls) {
      ASSERT_FALSE(sent.ok());
      // Only the class is compared here; which text comes with it is left open.
      EXPECT_EQ(classify_smtp_error(sent.error()).code, ErrorCode::timeout);
    } else {
      EXPECT_TRUE(sent.ok()) << smtp_error_text(sent.error());
      // The whole took longer than any one piece may.
      EXPECT_GT(Clock::now() - started, io_limit);
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// The server answers the message only once it has taken it in, which may
// take longer than any other reply: a client that gave up then would report
// a failure for a message the server still accepts.
TEST_F(SmtpClientTest, TheReplyToTheMessageIsAwaitedLongerThanOtherReplies) {
  // The reply comes later than the limit of the other replies; the message's
  // own limit is a minute.
  HeldClock clock;
  // The script reads up to the closing dot before it moves the clock by 2500 ms, so the delay
  // falls on the reply to the message and not on the writing.
  FakeServer server({GREET_AND_PLAIN + R"(
    C: MAIL FROM:<alice@tarnwick.test>
    S: 250 ok
    C: RCPT TO:<bob@tarnwick.test>
    S: 250 ok
    C: DATA
    S: 354 go ahead
    U: .
    K: 2500
    S: 250 queued
    C: QUIT
    S: 221 bye
  )"},
                    {.tls = server_tls(), .tls_from_start = true});
  auto transport = transport_to(server, Security::tls);
  // The delay of 2.5 s lies between the two limits: with 2 s for this reply too the send would
  // fail, with 60 s it goes through.
  transport.limits.io = 2s;
  transport.limits.message_reply = 60s;
  auto sent = send(transport, {"alice@tarnwick.test", {"bob@tarnwick.test"}}, "Subject: hi\r\n\r\nhi");
  EXPECT_TRUE(sent.ok()) << smtp_error_text(sent.error());
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SmtpClientTest, AddressesThatCouldCarryCommandsNeverReachTheWire) {
  // The bad address is sometimes the sender and sometimes the recipient. In the latter case the
  // sender is fine, yet its MAIL FROM must not go out either, so the whole envelope has to be
  // checked before the first command. An envelope without recipients is refused in the same way.
  const SmtpEnvelope envelopes[] = {
      {"alice@tarnwick.test", {"bob@tarnwick.test>\r\nRSET"}},
      {"alice@tarnwick.test> SIZE=1", {"bob@tarnwick.test"}},
      {"alice@tarnwick.test", {"j\xC3\xBCrgen@example.test"}},
      // A fullwidth ">" and blank become ASCII ones in the domain's A-label form.
      {"alice@tarnwick.test", {"bob@tarnwick.test\xEF\xBC\x9E\xE3\x80\x80\xEF\xBC\xAE\xEF\xBC\xAF\xEF\xBC\xB4"
                               "\xEF\xBC\xA9\xEF\xBC\xA6\xEF\xBC\xB9\xEF\xBC\x9D\xEF\xBC\xAE\xEF\xBC\xA5\xEF\xBC\xB6"
                               "\xEF\xBC\xA5\xEF\xBC\xB2"}},
      {"alice@tarnwick.test", {}},
  };
  for (const auto& envelope : envelopes) {
    // The script ends after the login, so any command of a transaction would be one it does not
    // expect.
    FakeServer server({GREET_AND_PLAIN}, {.tls = server_tls(), .tls_from_start = true});
    auto sent = send(transport_to(server, Security::tls), envelope, "hi");
    ASSERT_FALSE(sent.ok());
    // This kind tells a refusal by the client itself from a reply of the server.
    EXPECT_EQ(sent.error().kind, SmtpErrorKind::client);
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

TEST(SmtpTransport, TrimsTheHostAndRefusesOneThatIsNoName) {
  ServerSettings settings;
  // Tabs and line breaks are trimmed as well as blanks.
  settings.smtpHost = "\t mail.example.org \n";
  settings.smtpPort = 465;
  auto made = smtp_transport(settings, "alice", "pw");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->host, "mail.example.org");
  EXPECT_EQ(made->port, 465);
  EXPECT_EQ(made->limits.connect, std::chrono::seconds(60));
  EXPECT_EQ(made->limits.io, std::chrono::seconds(60));
  // The reply to the message has a limit of its own, ten times that of the other reads.
  EXPECT_EQ(made->limits.message_reply, std::chrono::minutes(10));

  // A blank inside the name is not trimmed. No server is needed here: the name is refused while
  // the transport is made, and the fault is reported under the tls code.
  settings.smtpHost = "bad host";
  auto refused = smtp_transport(settings, "alice", "pw");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), command_error_new(ErrorCode::tls, "tls error: invalid dns name"));
}

}  // namespace
}  // namespace tw::test
