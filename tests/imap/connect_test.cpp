/*
 * Logs in to scripted fake servers and checks the session or the error that comes out. A script
 * lists in order what the server sends and what it expects from the client, login_to turns the
 * server's address into an ImapLogin, and the fixture's connect runs the login to its end.
 * Afterwards finish() gives the server's complaints, so a client that sends the wrong line fails
 * even if its result looks right. The tests of time limits use listeners that never answer or
 * never accept, and tell by the error's detail which limit ended the attempt.
 */
#include "imap/connect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "imap/imap_fixture.hpp"
#include "net/test_pki.hpp"
#include "support/fake_server.hpp"
#include "support/line_client.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Caps = std::set<std::string, std::less<>>;

const char* const PASSWORD = "s3cr3t-pw";

// The fake server's certificate, signed by the throw-away CA the client trusts.
const TlsFiles& server_tls() {
  // The static runs the lambda once per process, so the two files are written a single time and
  // later callers share their paths. They go beside the CA file, in the directory test_pki()
  // already made.
  static const TlsFiles files = [] {
    const auto& pki = test_pki();
    const auto dir = std::filesystem::path(pki.ca_file).parent_path();
    TlsFiles out{dir / "server.pem", dir / "server.key"};
    std::ofstream(out.cert_file) << pki.server.cert_pem;
    std::ofstream(out.key_file) << pki.server.key_pem;
    return out;
  }();
  return files;
}

FakeServerOptions implicit_tls() { return {.tls = server_tls(), .tls_from_start = true}; }
FakeServerOptions plain_start() { return {.tls = server_tls()}; }

ImapLogin login_to(const FakeServer& server, Security security, std::string user = "alice",
                   std::string password = PASSWORD) {
  return {server.host(), server.port(), security, std::move(user), std::move(password)};
}

// The message of SASL PLAIN is an authorization identity, here left empty, then NUL, user, NUL,
// password. The NULs are added as characters, because a string literal "\0" would add nothing. For
// "alice" and "s3cr3t-pw" that makes 1 + 5 + 1 + 9 = 16 bytes before base64.
std::string plain_response(std::string_view user, std::string_view password) {
  std::string message;
  message += '\0';
  message += user;
  message += '\0';
  message += password;
  return base64(message);
}

class ConnectAndLogin : public ImapTest {
 protected:
  // Has the certificate files in place before the test body builds a server; after the first test
  // this only reads the static.
  void SetUp() override { server_tls(); }

  Result<ImapSession> connect(ImapLogin login, ImapLimits limits = {}) {
    return run(connect_and_login(std::move(login), limits));
  }
};

// Four capability lists arrive after the greeting's own, and they differ on purpose. The one
// answering c1 selects AUTHENTICATE PLAIN with an initial response; the two that come with the
// answer to c2 are both superseded by the answer to c3. That last list mixes cases and quotes one
// name, and the session holds it unquoted, in upper case and sorted.
TEST_F(ConnectAndLogin, ImplicitTlsRunsTheFixedSequenceAndKeepsTheLastCapabilities) {
  FakeServer server({R"(
    S: * OK [CAPABILITY IMAP4rev1 STARTTLS] ready
    C: c1 CAPABILITY
    S: * CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR LITERAL+ ID
    S: c1 OK done
    C: c2 AUTHENTICATE PLAIN )" + plain_response("alice", PASSWORD) + R"(
    S: * CAPABILITY IMAP4rev1 NOTUSED
    S: c2 OK [CAPABILITY IMAP4rev1 MOVE] in
    C: c3 CAPABILITY
    S: * CAPABILITY imap4rev1 idle "Move"
    S: c3 OK done
  )"},
                    implicit_tls());
  {
    // The session lives in this inner block so that its connection is gone before finish() is
    // asked for the server's complaints.
    auto session = connect(login_to(server, Security::tls));
    ASSERT_TRUE(session.ok()) << format_command_error(session.error());
    EXPECT_THAT(session->capabilities, ElementsAre("IDLE", "IMAP4REV1", "MOVE"));
    // The tag is the number of the last command sent, c3, so the next command on this session
    // continues from there.
    EXPECT_EQ(session->tag, 3u);
    EXPECT_FALSE(session->busy);
    EXPECT_FALSE(session->closed);
    EXPECT_FALSE(session->selected);
    EXPECT_TRUE(session->stream.is_tls());
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

// The tag c1 occurs twice in the script: numbering starts again after the handshake, which is why
// the session ends at tag 3 although four commands were sent. The capabilities announced in plain
// text are dropped as well: LOGINDISABLED in the greeting does not stop the LOGIN, for the list
// read inside TLS no longer has it. AUTH=PLAIN without SASL-IR leads to LOGIN too.
TEST_F(ConnectAndLogin, StartTlsUpgradesBeforeAnyCredentialAndStartsAFreshSession) {
  // The host is trimmed and its name checked against the certificate.
  FakeServer server({R"(
    S: * OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready
    C: c1 STARTTLS
    S: c1 OK Begin TLS negotiation now
    T
    C: c1 CAPABILITY
    S: * CAPABILITY IMAP4rev1 AUTH=PLAIN
    S: c1 OK done
    C: c2 LOGIN "alice" "s3cr3t-pw"
    S: c2 OK in
    C: c3 CAPABILITY
    S: * CAPABILITY IMAP4rev1 IDLE
    S: c3 OK done
  )"},
                    plain_start());
  {
    ImapLogin login = login_to(server, Security::starttls);
    login.host = " \tlocalhost\n";
    auto session = connect(std::move(login));
    ASSERT_TRUE(session.ok()) << format_command_error(session.error());
    EXPECT_THAT(session->capabilities, ElementsAre("IDLE", "IMAP4REV1"));
    EXPECT_EQ(session->tag, 3u);
    EXPECT_TRUE(session->stream.is_tls());
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(ConnectAndLogin, ChoosesTheLoginCommandAndQuotesOrSendsLiterals) {
  struct Case {
    const char* name;
    const char* capabilities;
    std::string user;
    std::string password;
    std::string exchange;  // the script lines of the login command
  };
  // 600 bytes is past the length up to which printable text is quoted, so this password goes as a
  // literal.
  const std::string long_password(600, 'p');
  // The announced number counts bytes, not characters: the password with the umlaut has 10 bytes
  // for 9 characters, and the user name with CR LF has 5 + 2 + 15 = 22. A NUL rules out
  // AUTHENTICATE PLAIN even where it is offered, since PLAIN uses NUL as its separator; a literal
  // of LOGIN can carry it. The C~ lines are patterns in which a dot stands for that NUL, hence the
  // escaped braces and plus sign.
  const Case cases[] = {
      {"AUTH=PLAIN with SASL-IR: initial response in the same line", "AUTH=PLAIN SASL-IR", "alice", PASSWORD,
       "C: c2 AUTHENTICATE PLAIN " + plain_response("alice", PASSWORD)},
      {"AUTH=PLAIN alone: LOGIN", "AUTH=PLAIN", "alice", PASSWORD, R"(C: c2 LOGIN "alice" "s3cr3t-pw")"},
      {"quote and backslash in the user name are escaped", "", R"(al"i\ce)", PASSWORD,
       R"(C: c2 LOGIN "al\"i\\ce" "s3cr3t-pw")"},
      {"non-ASCII password: synchronising literal", "", "alice", "p\xc3\xa4ss word",
       "C: c2 LOGIN \"alice\" {10}\nS: + go\nC: p\xc3\xa4ss word"},
      {"non-ASCII password with LITERAL+: no waiting", "LITERAL+", "alice", "p\xc3\xa4ss word",
       "C: c2 LOGIN \"alice\" {10+}\nC: p\xc3\xa4ss word"},
      {"a password of 512 bytes or more is a literal", "LITERAL+", "alice", long_password,
       "C: c2 LOGIN \"alice\" {600+}\nC: " + long_password},
      {"NUL in the password: LOGIN with a literal", "AUTH=PLAIN SASL-IR LITERAL+", "alice",
       std::string("pa\0ss", 5), "C: c2 LOGIN \"alice\" {5+}\nC~: pa.ss"},
      {"NUL in the user name: LOGIN with a literal", "AUTH=PLAIN SASL-IR LITERAL+", std::string("al\0ice", 6),
       PASSWORD, "C~: c2 LOGIN \\{6\\+\\}\nC~: al.ice \"s3cr3t-pw\""},
      {"CR LF in the user name cannot add a command", "AUTH=PLAIN LITERAL+", "alice\r\nc9 DELETE INBOX", PASSWORD,
       "C: c2 LOGIN {22+}\nC: alice\nC: c9 DELETE INBOX \"s3cr3t-pw\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer to c3 has no CAPABILITY line here, and the login still succeeds: an OK is enough
    // for the session to be handed out.
    FakeServer server({std::string("S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY IMAP4rev1 ") + c.capabilities +
                       "\nS: c1 OK done\n" + c.exchange + "\nS: c2 OK in\nC: c3 CAPABILITY\nS: c3 OK done"},
                      implicit_tls());
    {
      auto session = connect(login_to(server, Security::tls, c.user, c.password));
      EXPECT_TRUE(session.ok()) << format_command_error(session.error());
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// A server that greets and announces, then answers the login with `reply`.
std::string refusing_login(const std::string& reply) {
  // No AUTH=PLAIN is announced, so the client takes LOGIN and the script can name the exact line
  // with both strings quoted.
  return "S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: c1 OK done\nU: c2 LOGIN \"alice\" \"" +
         std::string(PASSWORD) + "\"\nS: " + reply;
}

TEST_F(ConnectAndLogin, FailuresOfGreetingStartTlsAndLogin) {
  struct Case {
    const char* name;
    std::string script;
    Security security;
    CommandError expected;
  };
  // Where the failure happens decides its code. A greeting that is not OK is unreachable, PREAUTH
  // included; a refused STARTTLS is tls; a refused login is auth, unless the first word of its
  // response code is UNAVAILABLE in any case. The detail is the server's bare text, but a refused
  // CAPABILITY keeps the code in brackets. Bytes right behind the OK to STARTTLS end the attempt,
  // because plain text must not be read as if it had come through TLS.
  const Case cases[] = {
      {"PREAUTH greeting", "S: * PREAUTH [CAPABILITY IMAP4rev1] Logged in as alice", Security::tls,
       command_error_new(ErrorCode::unreachable, "Logged in as alice")},
      {"BYE greeting", "S: * BYE Too many connections", Security::tls,
       command_error_new(ErrorCode::unreachable, "Too many connections")},
      {"BYE greeting with an escape sequence", "S: * BYE Go \x1b[31maway", Security::tls,
       command_error_new(ErrorCode::unreachable, "Go \\u{1b}[31maway")},
      {"continuation as greeting", "S: + hello", Security::tls,
       command_error_new(ErrorCode::unreachable, "unexpected greeting: Continue")},
      {"tagged greeting after a junk line", "S: \nS: a1 OK hi", Security::tls,
       command_error_new(ErrorCode::unreachable,
                         R"(unexpected greeting: Tagged { tag: "a1", status: "OK", code: "", text: "hi" })")},
      {"plain greeting BYE with STARTTLS", "S: * BYE Go away", Security::starttls,
       command_error_new(ErrorCode::unreachable, "Go away")},
      {"plain greeting after a junk line with STARTTLS", "S: \nS: * BYE Go away", Security::starttls,
       command_error_new(ErrorCode::unreachable, "Go away")},
      // A port for implicit TLS: its alert (no line end follows) is told at
      // once, not after the login's time limit.
      {"a TLS alert where the plain greeting belongs", "R: \\x15\\x03\\x03\\x00\\x02\\x02\\x46",
       Security::starttls,
       command_error_new(ErrorCode::tls,
                         "the server answered in TLS: this port expects TLS from the start, not STARTTLS",
                         ErrorKind::imapExpectsTls)},
      {"STARTTLS refused with BAD", "S: * OK ready\nC: c1 STARTTLS\nS: c1 BAD [CLIENTBUG] Unknown command",
       Security::starttls, command_error_new(ErrorCode::tls, "Unknown command")},
      {"STARTTLS not offered", "S: * OK [CAPABILITY IMAP4rev1] ready\nC: c1 STARTTLS\nS: c1 NO not here",
       Security::starttls, command_error_new(ErrorCode::tls, "not here")},
      {"plain text right behind the OK to STARTTLS",
       "S: * OK ready\nC: c1 STARTTLS\nR: c1 OK go\\r\\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\\r\\n", Security::starttls,
       command_error_new(ErrorCode::tls, "unexpected data before TLS handshake")},
      {"closed instead of the handshake", "S: * OK ready\nC: c1 STARTTLS\nS: c1 OK go\nX", Security::starttls,
       command_error_new(ErrorCode::unreachable, "tls handshake eof")},
      {"CAPABILITY refused", "S: * OK ready\nC: c1 CAPABILITY\nS: c1 NO [UNAVAILABLE] later", Security::tls,
       command_error_new(ErrorCode::unreachable, "[UNAVAILABLE] later")},
      {"login refused", refusing_login("c2 NO [AUTHENTICATIONFAILED] Authentication failed."), Security::tls,
       command_error_new(ErrorCode::auth, "Authentication failed.")},
      {"login refused without code", refusing_login("c2 BAD bad"), Security::tls,
       command_error_new(ErrorCode::auth, "bad")},
      {"login refused as unavailable", refusing_login("c2 NO [unavailable backend] Try later"),
       Security::tls, command_error_new(ErrorCode::unreachable, "Try later")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script}, c.security == Security::tls ? implicit_tls() : plain_start());
    auto session = connect(login_to(server, c.security));
    // An ASSERT here ends the whole test and not just this case, since error() below may be read
    // only from a failed result.
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error(), c.expected);
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// Every server step of a whole login, in order.
std::vector<std::string> full_login(Security security) {
  // One element per step, so that a script can be cut before any of them. Implicit TLS gives nine
  // steps; STARTTLS puts three more behind the greeting, and its commands start at c1 again after
  // the T.
  std::vector<std::string> steps{"S: * OK ready"};
  if (security == Security::starttls) {
    steps.insert(steps.end(), {"C: c1 STARTTLS", "S: c1 OK go", "T"});
  }
  steps.insert(steps.end(), {"C: c1 CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR", "S: c1 OK done",
                             "C: c2 AUTHENTICATE PLAIN " + plain_response("alice", PASSWORD), "S: c2 OK in",
                             "C: c3 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: c3 OK done"});
  return steps;
}

// Takes the first count steps and ends with then: "X" makes the server close at that point, an
// empty string lets the script run out and the server stay silent. With count 1 and "X" the server
// greets and closes.
std::string script_of(const std::vector<std::string>& steps, std::size_t count, const char* then) {
  std::string script;
  for (std::size_t i = 0; i < count; ++i) script += steps[i] + "\n";
  return script + then;
}

// The login is a parameter by value, so it lives in the coroutine's frame while the attempt is
// suspended. The result goes through a reference, and what it refers to must stay in place until
// the coroutine has ended. It is an optional so that an attempt that never finished can be told
// from one that failed.
boost::asio::awaitable<void> attempt(ImapLogin login, ImapLimits limits, std::optional<Result<ImapSession>>& out) {
  auto op = connect_and_login(std::move(login), limits);
  out.emplace(co_await std::move(op));
}

TEST_F(ConnectAndLogin, EveryStepOfTheExchangeFailingInTurnGivesACleanError) {
  struct Cut {
    std::string script;
    Security security;
    bool silent;
    std::unique_ptr<FakeServer> server;
    std::optional<Result<ImapSession>> outcome;
  };
  // Filled completely before the first attempt starts: the running coroutines hold references to
  // the outcomes inside, and a vector that grows would move them.
  std::vector<Cut> cuts;
  for (Security security : {Security::tls, Security::starttls}) {
    const auto steps = full_login(security);
    for (std::size_t at = 0; at < steps.size(); ++at) {
      // The server closes the connection before this step...
      cuts.push_back({script_of(steps, at, "X"), security, false, nullptr, std::nullopt});
      // ...or, before a step that is its own to send, falls silent.
      if (steps[at].starts_with("S:")) cuts.push_back({script_of(steps, at, ""), security, true, nullptr, std::nullopt});
    }
  }
  // Closing variants never wait for the limit; silent ones end by it. All
  // run at once, each against a server of its own.
  for (auto& cut : cuts) {
    cut.server = std::make_unique<FakeServer>(std::vector<std::string>{cut.script},
                                              cut.security == Security::tls ? implicit_tls() : plain_start());
    // The handshakes, forty at once on one thread, keep a long limit of their
    // own; a greeting they hold up is no reason to ask whether the port wants TLS.
    // The read limit covers the steps the server does answer too, and this
    // one thread may be busy with the other handshakes for a while before it
    // reads their answers: a silent variant's limit leaves room for that.
    const ImapLimits limits{.io = cut.silent ? Clock::duration(5s) : Clock::duration(60s), .handshake = 60s,
                            .tls_probe = {.after = 60s}};
    // An exception out of an attempt is thrown again in the completion handler and so leaves
    // io_.run(), which makes it fail the test instead of passing unnoticed.
    boost::asio::co_spawn(io_, attempt(login_to(*cut.server, cut.security), limits, cut.outcome),
                          [](std::exception_ptr e) {
                            if (e) std::rethrow_exception(e);
                          });
  }
  // run() returns at once on a context that is still marked as stopped, so restart() clears the
  // mark first. It then drives the attempts side by side and returns when none has work left, by
  // which time the silent ones have met their limit.
  io_.restart();
  io_.run();
  for (auto& cut : cuts) {
    SCOPED_TRACE(cut.script);
    ASSERT_TRUE(cut.outcome.has_value());
    ASSERT_FALSE(cut.outcome->ok());
    const CommandError& error = cut.outcome->error();
    if (cut.silent) {
      // The missing detail matters: a handshake that runs into its own limit carries a text, so
      // this equality also shows that the read limit was the one that fired.
      EXPECT_EQ(error, (CommandError{ErrorCode::timeout, std::nullopt}));
    } else {
      EXPECT_EQ(error.code, ErrorCode::unreachable) << format_command_error(error);
    }
    // Whatever step fails, the password must not turn up in a text that may be shown or logged.
    EXPECT_THAT(format_command_error(error), Not(HasSubstr(PASSWORD)));
    EXPECT_THAT(cut.server->finish(), IsEmpty());
  }
}

TEST_F(ConnectAndLogin, AGreetingLateOrMissingOnAPortThatDoesNotAnswerInTlsIsReadAsBefore) {
  // The server keeps silent past the probe's moment; the second connection,
  // the probe's, meets a server that speaks no TLS.
  struct Case {
    const char* name;
    std::string script;
    std::string probe;
    bool logs_in;
    Clock::duration io;
  };
  const auto steps = full_login(Security::starttls);
  // In the first case the greeting is held back until the second connection's script reports
  // "probed", which it does after the client has closed that connection; the login then goes on
  // over the first one. In the second case the first script is empty, so no greeting ever comes
  // and the read limit of 1 s ends the wait.
  const Case cases[] = {
      {"the greeting comes after the probe, which is greeted in plain text",
       "A: probed\n" + script_of(steps, steps.size(), ""), "S: * OK ready\nA: <closed>\nE: probed", true, 60s},
      {"no greeting within the read limit, and the probe's connection closed", "", "X", false, 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script, c.probe}, plain_start());
    // The probe starts after 100 ms, well before either read limit, so both cases open their
    // second connection, which the count of two below confirms. Its own limit of 60 s keeps it
    // from being cut short.
    const ImapLimits limits{.io = c.io, .tls_probe = {.after = 100ms, .probe = 60s}};
    auto session = connect(login_to(server, Security::starttls), limits);
    if (c.logs_in) {
      EXPECT_TRUE(session.ok()) << format_command_error(session.error());
    } else {
      ASSERT_FALSE(session.ok());
      EXPECT_EQ(session.error(), (CommandError{ErrorCode::timeout, std::nullopt}));
    }
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

TEST_F(ConnectAndLogin, TheWholeLoginLimitCoversTheHandshake) {
  // The outer limit is shorter than the handshake's own and ends it first.
  SilentListener listener;
  const auto start = Clock::now();
  // Only the login limit is set; the others keep their defaults. The error has no detail, unlike
  // the one of a handshake that ends by its own limit, and the elapsed time shows that the attempt
  // did wait and did not fail early for another reason.
  auto session = run(connect_with_timeout({"127.0.0.1", listener.port(), Security::tls, "alice", PASSWORD},
                                          {.login = 300ms}));
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), (CommandError{ErrorCode::timeout, std::nullopt}));
  EXPECT_GE(Clock::now() - start, 300ms);
}

TEST_F(ConnectAndLogin, AStalledHandshakeEndsByItsOwnLimit) {
  // connect_and_login alone, without the outer limit of connect_with_timeout.
  SilentListener listener;
  auto session = connect({"127.0.0.1", listener.port(), Security::tls, "alice", PASSWORD}, {.handshake = 300ms});
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), command_error_new(ErrorCode::timeout, "tls handshake timed out"));
}

TEST_F(ConnectAndLogin, TheConnectLimitFiresWhileTheServerDoesNotAccept) {
  // A listener whose accept queue is full drops further connection attempts.
  namespace asio = boost::asio;
  asio::io_context io;
  // Port 0 lets the system choose a free port, which is read back below once the socket is bound.
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), true);
  acceptor.listen(0);
  const auto port = acceptor.local_endpoint().port();
  asio::ip::tcp::socket queued(io);
  // Takes the one place that a backlog of 0 leaves on Linux. Nothing ever accepts it, so the queue
  // stays full and the client's own attempt gets no answer until its connect limit of 300 ms
  // fires.
  queued.connect(acceptor.local_endpoint());

  const auto start = Clock::now();
  auto session = connect({"127.0.0.1", port, Security::tls, "alice", PASSWORD}, {.connect = 300ms});
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), (CommandError{ErrorCode::timeout, std::nullopt}));
  EXPECT_GE(Clock::now() - start, 300ms);
}

TEST_F(ConnectAndLogin, AnUntrustedCertificateFailsTheHandshake) {
  const auto& pki = test_pki();
  const auto dir = std::filesystem::path(pki.ca_file).parent_path();
  // A matching pair of certificate and key, so the server itself can start the handshake; what is
  // missing is the trust of the client. The files have names of their own and leave those shared
  // by the other tests alone.
  const TlsFiles stranger{dir / "stranger.pem", dir / "stranger.key"};
  std::ofstream(stranger.cert_file) << pki.stranger.cert_pem;
  std::ofstream(stranger.key_file) << pki.stranger.key_pem;
  FakeServer server({"S: * OK ready"}, {.tls = stranger, .tls_from_start = true});
  auto session = connect(login_to(server, Security::tls));
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().code, ErrorCode::tls);
  // The fake server sees the client give up the handshake.
  EXPECT_THAT(server.finish(), ElementsAre(HasSubstr("TLS handshake failed")));
}

}  // namespace
}  // namespace tw::test
