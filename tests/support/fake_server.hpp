#pragma once
// A scripted, line-based fake server for forcing what a real IMAP or SMTP
// server will not do on demand: refusals, cut connections, slow replies,
// malformed or oversized responses.
//
// Scripts order things by events, not by time: where a test means "after
// the other connection logged in" or "until the client gives up", a step
// waits for that event (E:/A:, Q). The read limit and the flood's byte bound
// are safety nets that end a test gone wrong, never what a test checks.
//
// Each accepted connection plays the next scenario of the table, in order.
// A scenario is a script, one step per line:
//
//   C: text    the client must send exactly `text` followed by CR LF
//   C~: regex  the client must send a line (CR LF) that the ECMAScript regex matches whole
//   U: text    skip client lines up to and including one that is exactly `text`
//   S: text    send `text` followed by CR LF (verbatim, no escapes)
//   R: bytes   send raw bytes, no CR LF added; escapes \r \n \t \\ \xHH
//   W: ms      wait that many milliseconds (real time: for a server that is
//              slow; where the client's limit is what the test checks, use K:)
//   K: ms      the client's clock, which the test holds (HeldClock), moves on
//              by ms; the step ends once every client timer due by then has
//              run, so a limit passed has taken effect before the next step
//   K+: ms     K: again and again until the client closes the connection (it
//              gives up on a server that has fallen silent); nothing is read
//              meanwhile, so a client still writing finds the window full;
//              the scenario ends there
//   D          wait until the client has taken every byte sent so far off its
//              socket (for a client in the test's own process, whose end of
//              the connection is looked up there): with a K: step after it,
//              the clock moves only once the client had the bytes, however
//              slowly it runs; a client that closed has taken all it will
//   T          begin TLS as the server (after a STARTTLS exchange)
//   X          close the connection (with a TLS close_notify when TLS is on)
//   F: text    flood: send `text` followed by CR LF again and again until the
//              client closes the connection; then close it (the scenario ends
//              there). A flood that reaches flood_limit bytes, or one that the
//              client stops reading for the read limit, ends with a problem.
//   E: name    the event `name` happens (it stays happened)
//   A: name    wait until the event `name` has happened: in an E: step of any
//              scenario, or by FakeServer::signal(name) from the test
//   A: <closed>  wait until the client closes this connection, skipping what
//              it sends; the steps after it should not talk (E:, A:, W:)
//   Q          the client is to close the connection from here on: its close
//              ends the scenario wherever it comes (a write that meets it, an
//              awaited line), and the end of the script waits for it, skipping
//              what the client still sends
//   # ...      comment; blank lines are ignored too
//
// Leading blanks before a step are ignored, so scripts may be indented.
// With tls_from_start, a failed handshake is a problem: provoke certificate
// rejections against the real testbed instead (wrong_name_host, other_ca_file).
//
// Whatever goes differently (a mismatch, a client that closes or stays silent
// while a line is expected, data after the script ended, a connection beyond
// the table, a scenario that never got its connection) is a problem: finish()
// returns them all, and a server destroyed without finish() reports them to
// GoogleTest as failures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

struct ScriptStep {
  enum class Kind {
    expect,
    expect_regex,
    skip_until,
    send,
    send_raw,
    wait,
    start_tls,
    close,
    flood,
    event,
    await_event,
    client_closes,
    move_clock,
    move_clock_until_closed,
    client_took,
  };
  Kind kind = Kind::send;
  std::string text;  // line or regex to expect, bytes to send, event name
  std::chrono::milliseconds delay{0};
  int line = 0;  // line in the script text, for messages
};

using Scenario = std::vector<ScriptStep>;

// Throws std::invalid_argument naming the line of a step it cannot read.
Scenario parse_script(std::string_view script);

// An `R:` step that sends exactly `bytes` (escaped as needed), for binary
// literal contents built by the test.
std::string raw_step(std::string_view bytes);

struct TlsFiles {
  std::filesystem::path cert_file;  // PEM chain
  std::filesystem::path key_file;
};

struct FakeServerOptions {
  std::string host = "127.0.0.1";
  // Certificate and key for TLS; needed by `T` steps and by tls_from_start.
  std::optional<TlsFiles> tls;
  // Implicit TLS: the handshake comes before the first step.
  bool tls_from_start = false;
  // How long a C:, C~ or U: step waits for the client's line, a TLS
  // handshake for the client, a flood for the client to take a write, a D
  // step for the client to take the bytes sent, a K: step for the client's
  // timers and a K+: step for the client to close.
  // A safety net: a test that needs silence uses a step that waits for an
  // event instead.
  std::chrono::milliseconds read_limit{60000};
  // What a flood sends at most before it gives up on the client closing.
  std::size_t flood_limit = std::size_t{1} << 30;
  // A fixed receive buffer for every connection (SO_RCVBUF), in bytes: the
  // kernel then holds only that much of what the client sends and the
  // server has not read, instead of growing it as the client sends.
  std::optional<int> receive_buffer;
};

class FakeServer {
 public:
  // Listens on an ephemeral port of options.host at once and serves on a
  // thread of its own. Scripts that cannot be read throw std::invalid_argument.
  explicit FakeServer(const std::vector<std::string>& scripts, FakeServerOptions options = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  const std::string& host() const;
  std::uint16_t port() const;

  // Waits until every scenario has run to its end or failed, at most `limit`,
  // then stops serving and closes every connection. Returns the problems,
  // empty when everything went as scripted. Only the first call waits.
  std::vector<std::string> finish(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Connections accepted so far.
  std::size_t connections() const;

  // The event `name` happens, for the A: steps that wait for it.
  void signal(const std::string& name);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tw::test
