/*
 * Plays short scripts against a small client on a loopback connection and checks two things: what
 * the client reads, and the list of problems finish() returns. A test builds the server from one
 * script per expected connection, connects in that same order, drives the client by hand and calls
 * finish() last. The server works on its own thread, so a client read or an event puts the two
 * sides in order where that matters. Two tests use no connection at all and check the script
 * parser directly.
 */
#include "support/fake_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/line_client.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

TEST(FakeServer, PlaysAnExchangeWithLiteralsRawBytesAndSkippedLines) {
  // The raw string hands \r\n in the R: step to the parser as backslash escapes; in the ordinary
  // strings of other tests the same escape is written \\r\\n. The {7} counts "hi", CR LF and "you"
  // (2 + 2 + 3), so the closing bracket comes after the literal.
  FakeServer server({R"(
    # a greeting, a command with a synchronising literal, a FETCH with a literal
    S: * OK ready
    C: a1 LOGIN "me" {3}
    S: + go
    C: abc
    S: a1 OK in
    C~: a2 SELECT "?[A-Za-z]+"?
    R: * 1 FETCH (BODY[] {7}\r\nhi\r\nyou)\r\n
    S: a2 OK done
    U: .
    S: 250 queued
  )"});
  LineClient client;
  client.connect(server.host(), server.port());
  EXPECT_EQ(client.read_line(), "* OK ready");
  client.write_line("a1 LOGIN \"me\" {3}");
  EXPECT_EQ(client.read_line(), "+ go");
  client.write("abc\r\n");
  EXPECT_EQ(client.read_line(), "a1 OK in");
  client.write_line("a2 SELECT \"INBOX\"");
  EXPECT_EQ(client.read_line(), "* 1 FETCH (BODY[] {7}");
  EXPECT_EQ(client.read_line(), "hi");
  EXPECT_EQ(client.read_line(), "you)");
  EXPECT_EQ(client.read_line(), "a2 OK done");
  // U: passes over "Subject: x", the empty line and "body", and is satisfied by the line that is
  // exactly a dot; the 250 reply shows the script went on from there.
  client.write("Subject: x\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(client.read_line(), "250 queued");
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_EQ(server.connections(), 1u);
}

TEST(FakeServer, PlaysOneScenarioPerConnectionInOrder) {
  // The \n separates steps of one script; a new array element is a new scenario. X ends each one,
  // which is what closed_by_server() then sees.
  FakeServer server({"S: first\nX", "S: second\nX"});
  for (const char* expected : {"first", "second"}) {
    LineClient client;
    client.connect(server.host(), server.port());
    EXPECT_EQ(client.read_line(), expected);
    EXPECT_TRUE(client.closed_by_server());
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

// One way for a client to depart from a script, with a part of the one message it has to cause.
struct MismatchCase {
  const char* name;
  const char* script;
  std::function<void(LineClient&)> client;
  const char* problem;
  // The read limit runs out in this case; the others must not depend on it.
  bool silent = false;
};

// A scenario stops at its first problem, so each case must yield one message and no follow-up
// messages for the steps after it.
TEST(FakeServer, ReportsWhatTheClientDidDifferently) {
  const MismatchCase cases[] = {
      {"other line", "C: a1 NOOP", [](LineClient& c) { c.write("a1 LOGOUT\r\n"); },
       "scenario 1, line 1 (C: a1 NOOP): client sent \"a1 LOGOUT\\r\\n\""},
      {"bare LF", "C: a1 NOOP", [](LineClient& c) { c.write("a1 NOOP\n"); },
       "line ends in LF without CR: \"a1 NOOP\\n\""},
      {"regex", "C~: a[0-9]+ NOOP", [](LineClient& c) { c.write("aX NOOP\r\n"); }, "client sent \"aX NOOP\\r\\n\""},
      {"closed early", "S: hi\nC: a1 NOOP",
       [](LineClient& c) {
         c.read_line();
         c.write("a1 NO");
         c.close();
       },
       "line 2 (C: a1 NOOP): client closed the connection after sending \"a1 NO\""},
      {"silent", "C: a1 NOOP", [](LineClient&) {}, "no complete line from the client within 1000 ms", true},
      {"half a line", "C: a1 NOOP", [](LineClient& c) { c.write("a1 NO"); }, "within 1000 ms, got \"a1 NO\"",
       true},
      {"after the end", "C: a1 NOOP", [](LineClient& c) { c.write("a1 NOOP\r\na2 NOOP\r\n"); },
       "scenario 1: client sent \"a2 NOOP\\r\\n\" after the end of the script"},
      {"TLS without certificate", "C: a1 STARTTLS\nT", [](LineClient& c) { c.write("a1 STARTTLS\r\n"); },
       "line 2 (T): no certificate given in the options"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The silent cases quote "1000 ms" in their expected message, so this value and those texts
    // must change together.
    FakeServer server({c.script}, FakeServerOptions{.read_limit = c.silent ? 1000ms : 60000ms});
    LineClient client;
    client.connect(server.host(), server.port());
    c.client(client);
    // The 30 s lie between the two read limits: a silent case ends by its own 1000 ms limit, while
    // another case that hangs is ended by finish() and not by the 60 s limit.
    std::vector<std::string> problems = server.finish(30s);
    // ASSERT, not EXPECT: with an empty list the index on the next line would be out of range.
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    EXPECT_THAT(problems[0], HasSubstr(c.problem));
  }
}

TEST(FakeServer, ReportsConnectionsThatDoNotMatchTheTable) {
  FakeServer server({"S: one\nX", "S: two\nX"});
  {
    LineClient client;
    client.connect(server.host(), server.port());
    EXPECT_EQ(client.read_line(), "one");
  }
  // The second scenario can't end without a connection, so this call waits its whole limit; hence
  // the short one.
  EXPECT_THAT(server.finish(100ms), ElementsAre("scenario 2: the client never connected"));

  FakeServer single({"S: only"});
  LineClient first;
  first.connect(single.host(), single.port());
  EXPECT_EQ(first.read_line(), "only");
  LineClient second;
  second.connect(single.host(), single.port());
  // The connection beyond the table is accepted and then closed, so the client sees an end of
  // stream and not a refused connect. The message numbers it as scenario 2 although only one
  // exists.
  EXPECT_TRUE(second.closed_by_server());
  EXPECT_THAT(single.finish(), ElementsAre("scenario 2: unexpected connection (the table has 1 scenarios)"));
}

TEST(FakeServer, ReportsAStepStillWaitingWhenTheTestFinishes) {
  FakeServer server({"S: hi\nC: a1 NOOP"});
  LineClient client;
  client.connect(server.host(), server.port());
  EXPECT_EQ(client.read_line(), "hi");
  // 50 ms is far below the default read limit of 60 s, so it is finish() that ends the step, and
  // the message differs from that of a silent client.
  EXPECT_THAT(server.finish(50ms),
              ElementsAre("scenario 1, line 2 (C: a1 NOOP): still waiting when the test finished"));
}

TEST(FakeServer, ReportsToGoogleTestWhenDroppedWithoutFinish) {
  // The braces make the server live and die inside the macro, which only catches failures raised
  // while its statement runs. It also demands exactly one failure.
  EXPECT_NONFATAL_FAILURE({ FakeServer server(std::vector<std::string>{"C: hello"}); },
                          "scenario 1: the client never connected");
}

TEST(FakeServer, CloseEndsTheStreamAndWaitDelaysTheNextStep) {
  FakeServer server({"W: 300\nS: late\nX"});
  LineClient client;
  client.connect(server.host(), server.port());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.read_line(), "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST(FakeServer, DWaitsUntilTheClientHasReadWhatWasSent) {
  {
    // Each D holds the script until the client has read the line before it, so the client has to
    // read while the server waits; calling finish() before the reads would leave the first D
    // waiting.
    FakeServer server({"S: first\nD\nS: second\nD\nX"});
    LineClient client;
    client.connect(server.host(), server.port());
    EXPECT_EQ(client.read_line(), "first");
    EXPECT_EQ(client.read_line(), "second");
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_THAT(server.finish(), IsEmpty());
  }
  {
    // A client that reads nothing; the read limit is only D's here.
    FakeServer server({"S: first\nD\nS: never"}, {.read_limit = 200ms});
    LineClient client;
    client.connect(server.host(), server.port());
    // The step fails after its 200 ms, well inside the 30 s, and the scenario ends there, so
    // "never" causes no second problem.
    EXPECT_THAT(server.finish(30s), ElementsAre(HasSubstr("scenario 1, line 2 (D): the client had not taken what "
                                                          "was sent within 200 ms: ")));
  }
}

TEST(LineClient, AStepPastItsLimitNamesItselfWhatWasSentAndWhatCameSince) {
  // "* partial" has no line end, so the second read_line() can't complete. A: <closed> keeps the
  // server from closing first, which would give another error than the time limit.
  FakeServer server({"C: a1 LOGIN user secret\nR: * 1 EXISTS\\r\\n* partial\nA: <closed>"});
  LineClient client;
  client.connect(server.host(), server.port());
  client.write_line("a1 LOGIN user secret");
  EXPECT_EQ(client.read_line(), "* 1 EXISTS");
  // Lowered only now, so that the short limit applies to the read that has to fail and not to the
  // exchange before it.
  client.set_limit(100ms);
  // The message shows the sent command without its arguments, so user and password stay out of it.
  // What came since includes the line that read_line() already returned as well as the unfinished
  // rest.
  EXPECT_THAT([&] { client.read_line(); },
              ThrowsMessage<std::runtime_error>(
                  "line client: no answer within 100 ms while awaiting a line; last sent: \"a1 LOGIN ...\"; "
                  "read since: \"* 1 EXISTS\\r\\n* partial\""));
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST(FakeServer, AStepWaitsForItsEventFromAnotherScenarioOrTheTest) {
  // Scenario 1 can't send before scenario 2 has greeted, so the first client must connect first
  // but gets its line only after the second one has connected.
  FakeServer server({"A: second greeted\nS: first\nX", "S: second\nE: second greeted\nA: go on\nS: third\nX"});
  LineClient first;
  first.connect(server.host(), server.port());
  LineClient second;
  second.connect(server.host(), server.port());
  EXPECT_EQ(first.read_line(), "first");
  EXPECT_EQ(second.read_line(), "second");
  // Sent after "second" was read, though the order isn't critical: an event stays happened, so a
  // signal that comes before its A: step counts too.
  server.signal("go on");
  EXPECT_EQ(second.read_line(), "third");
  EXPECT_TRUE(first.closed_by_server());
  EXPECT_TRUE(second.closed_by_server());
  EXPECT_THAT(server.finish(), IsEmpty());

  // The client closing a connection is an event of that connection's own.
  FakeServer closing({"S: hi\nA: <closed>\nE: first closed", "A: first closed\nS: after\nX"});
  {
    LineClient first_client;
    first_client.connect(closing.host(), closing.port());
    EXPECT_EQ(first_client.read_line(), "hi");
    // A: <closed> discards this line. Leaving the block then destroys the client and closes its
    // connection, which lets scenario 1 go on to its E: step.
    first_client.write_line("skipped");
  }
  LineClient later;
  later.connect(closing.host(), closing.port());
  EXPECT_EQ(later.read_line(), "after");
  EXPECT_THAT(closing.finish(), IsEmpty());

  // An event that never happens holds its step for good.
  FakeServer waiting({"S: hi\nA: never\nS: bye"});
  LineClient client;
  client.connect(waiting.host(), waiting.port());
  EXPECT_EQ(client.read_line(), "hi");
  EXPECT_THAT(waiting.finish(50ms),
              ElementsAre("scenario 1, line 2 (A: never): still waiting when the test finished"));
}

// Each case puts the client's close at a different point of the script; all must end without a
// problem.
TEST(FakeServer, AfterQTheClientClosingEndsTheScenarioWhereverItComes) {
  struct Case {
    const char* name;
    std::string script;
    std::function<void(LineClient&, FakeServer&)> client;
  };
  const Case cases[] = {
      // Far more than the socket buffers hold, written after the client closed.
      {"while the server writes", "C: a1 NOOP\nQ\nA: closed\nR: " + std::string(4 << 20, 'x') + "\nS: a1 OK",
       [](LineClient& c, FakeServer& s) {
         // The signal comes after the close, so the server starts its 4 MiB write (4 << 20 =
         // 4194304 bytes) only when nobody is left to read it.
         c.write_line("a1 NOOP");
         c.close();
         s.signal("closed");
       }},
      {"while a line is awaited", "Q\nS: hi\nC: a1 NOOP",
       [](LineClient& c, FakeServer&) {
         EXPECT_EQ(c.read_line(), "hi");
         c.close();
       }},
      {"at the end, after more lines", "S: hi\nQ",
       [](LineClient& c, FakeServer&) {
         EXPECT_EQ(c.read_line(), "hi");
         // Nothing in the script expects this line. After Q the end of the script skips it and
         // does not report it as data after the end.
         c.write_line("a1 LOGOUT");
         c.close();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    LineClient client;
    client.connect(server.host(), server.port());
    c.client(client, server);
    EXPECT_THAT(server.finish(30s), IsEmpty());
  }

  // Without Q, the same writes meet a closed connection: a problem.
  FakeServer strict({"C: a1 NOOP\nA: closed\nR: " + std::string(4 << 20, 'x')});
  {
    LineClient client;
    client.connect(strict.host(), strict.port());
    client.write_line("a1 NOOP");
    // Same order as in the first case above: close, then signal, so that the write is certain to
    // meet a closed connection.
    client.close();
    strict.signal("closed");
  }
  const auto problems = strict.finish(30s);
  ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
  EXPECT_THAT(problems[0], HasSubstr("line 3 (R: "));

  // The end of a script after Q waits for the close.
  FakeServer open({"S: hi\nQ"});
  LineClient client;
  client.connect(open.host(), open.port());
  EXPECT_EQ(client.read_line(), "hi");
  // The client is still open here, so the wait after the last step runs into the 50 ms; the
  // message names no step because none is left.
  EXPECT_THAT(open.finish(50ms),
              ElementsAre("scenario 1: still waiting for the client to close the connection when the test finished"));
}

TEST(FakeServer, AFloodEndsWhenTheClientClosesAndAtItsBounds) {
  {
    FakeServer server({"F: * 1 EXISTS"});
    LineClient client;
    client.connect(server.host(), server.port());
    EXPECT_EQ(client.read_line(), "* 1 EXISTS");
    client.close();
    EXPECT_THAT(server.finish(30s), IsEmpty());
  }
  {
    // A client that reads on and on meets the byte bound.
    FakeServer server({"F: * 1 EXISTS"}, {.flood_limit = 1 << 18});
    LineClient client;
    client.connect(server.host(), server.port());
    std::size_t lines = 0;
    try {
      for (;;) {
        // The loop has no exit of its own: it ends when read_line() throws after the server has
        // closed the connection at the bound.
        EXPECT_EQ(client.read_line(), "* 1 EXISTS");
        ++lines;
      }
    } catch (const std::exception&) {
    }
    // A line is 10 characters plus CR LF, 12 bytes. The bound is 262144 bytes, so the client must
    // have read at least 21846 lines: nothing sent before the close may be lost.
    EXPECT_GE(lines * 12, std::size_t{1} << 18);
    EXPECT_THAT(server.finish(30s),
                ElementsAre(AllOf(HasSubstr("line 1 (F: * 1 EXISTS): the client took "),
                                  HasSubstr(" bytes of the flood and did not close the connection"))));
  }
  {
    // One that stops reading but keeps the connection meets the read limit.
    FakeServer server({"F: * 1 EXISTS"}, {.read_limit = 200ms});
    LineClient client;
    client.connect(server.host(), server.port());
    // The flood first fills the socket buffers without any help from the client; the 200 ms can
    // only run out on a write that no longer finds room.
    EXPECT_THAT(server.finish(30s), ElementsAre(HasSubstr("the client stopped taking the flood for 200 ms")));
  }
}

TEST(FakeServer, RefusesScriptsItCannotRead) {
  // Pairs of a script and a part of the message. In C++ source "\\q" is the two characters \q that
  // the parser sees.
  const std::pair<const char*, const char*> cases[] = {
      {"# comment\nQ: what", "script line 2: unknown step: Q: what"},
      {"Sx", "unknown step"},
      {"W: soon", "W: needs milliseconds"},
      {"W: -5", "W: needs milliseconds"},
      {"R: \\q", "unknown escape \\q"},
      {"R: \\x4", "\\x needs two hex digits"},
      {"R: abc\\", "lone backslash"},
      {"C~: (", "bad regex"},
      {"E:", "E: needs an event name"},
      {"A:", "A: needs an event name"},
      {"Qx", "unknown step"},
  };
  for (const auto& [script, message] : cases) {
    SCOPED_TRACE(script);
    try {
      // Reaching the next line means that the parser took the script. An exception of another type
      // isn't caught below and fails the test as well.
      parse_script(script);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

TEST(FakeServer, ParsesEveryKindOfStep) {
  // A bare "S:" is valid and sends an empty line, unlike a bare "E:" or "A:", which the test above
  // has refused.
  Scenario steps = parse_script("C: a\nC~: b.*\nU: .\nS:\nR: \\x00\\r\\n\\t\\\\\nW: 7\nT\nX\nE: a b\nA: a b\nQ\nD\n");
  using Kind = ScriptStep::Kind;
  ASSERT_EQ(steps.size(), 12u);
  EXPECT_EQ(steps[0].kind, Kind::expect);
  EXPECT_EQ(steps[1].kind, Kind::expect_regex);
  EXPECT_EQ(steps[2].kind, Kind::skip_until);
  EXPECT_EQ(steps[3].kind, Kind::send);
  EXPECT_EQ(steps[3].text, "");
  EXPECT_EQ(steps[4].kind, Kind::send_raw);
  // The length is given because the text starts with a NUL byte, where a plain C string would end.
  EXPECT_EQ(steps[4].text, std::string("\0\r\n\t\\", 5));
  EXPECT_EQ(steps[5].delay, 7ms);
  EXPECT_EQ(steps[6].kind, Kind::start_tls);
  EXPECT_EQ(steps[7].kind, Kind::close);
  EXPECT_EQ(steps[7].line, 8);
  EXPECT_EQ(steps[8].kind, Kind::event);
  EXPECT_EQ(steps[8].text, "a b");
  EXPECT_EQ(steps[9].kind, Kind::await_event);
  EXPECT_EQ(steps[9].text, "a b");
  EXPECT_EQ(steps[10].kind, Kind::client_closes);
  EXPECT_EQ(steps[11].kind, Kind::client_took);

  // Round trip over all 256 byte values. CR and LF are among them, and raw_step() has to escape
  // them, since a raw line feed would split the step in two.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  Scenario raw = parse_script(raw_step(every_byte) + "\n" + raw_step(""));
  // Escaping nothing must still give a step of its own, not a blank line that the parser ignores.
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].text, every_byte);
  EXPECT_EQ(raw[1].text, "");
}

}  // namespace
}  // namespace tw::test
