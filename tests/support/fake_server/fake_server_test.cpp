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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(FakeServer, PlaysAnExchangeWithLiteralsRawBytesAndSkippedLines) {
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
  client.write("Subject: x\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(client.read_line(), "250 queued");
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_EQ(server.connections(), 1u);
}

TEST(FakeServer, PlaysOneScenarioPerConnectionInOrder) {
  FakeServer server({"S: first\nX", "S: second\nX"});
  for (const char* expected : {"first", "second"}) {
    LineClient client;
    client.connect(server.host(), server.port());
    EXPECT_EQ(client.read_line(), expected);
    EXPECT_TRUE(client.closed_by_server());
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

struct MismatchCase {
  const char* name;
  const char* script;
  std::function<void(LineClient&)> client;
  const char* problem;
};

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
      {"silent", "C: a1 NOOP", [](LineClient&) {}, "no complete line from the client within 200 ms"},
      {"half a line", "C: a1 NOOP", [](LineClient& c) { c.write("a1 NO"); }, "within 200 ms, got \"a1 NO\""},
      {"after the end", "C: a1 NOOP", [](LineClient& c) { c.write("a1 NOOP\r\na2 NOOP\r\n"); },
       "scenario 1: client sent \"a2 NOOP\\r\\n\" after the end of the script"},
      {"TLS without certificate", "C: a1 STARTTLS\nT", [](LineClient& c) { c.write("a1 STARTTLS\r\n"); },
       "line 2 (T): no certificate given in the options"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script}, FakeServerOptions{.read_limit = 200ms});
    LineClient client;
    client.connect(server.host(), server.port());
    c.client(client);
    std::vector<std::string> problems = server.finish(3s);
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
  EXPECT_THAT(server.finish(100ms), ElementsAre("scenario 2: the client never connected"));

  FakeServer single({"S: only"});
  LineClient first;
  first.connect(single.host(), single.port());
  EXPECT_EQ(first.read_line(), "only");
  LineClient second;
  second.connect(single.host(), single.port());
  EXPECT_TRUE(second.closed_by_server());
  EXPECT_THAT(single.finish(), ElementsAre("scenario 2: unexpected connection (the table has 1 scenarios)"));
}

TEST(FakeServer, ReportsAStepStillWaitingWhenTheTestFinishes) {
  FakeServer server({"S: hi\nC: a1 NOOP"});
  LineClient client;
  client.connect(server.host(), server.port());
  EXPECT_EQ(client.read_line(), "hi");
  EXPECT_THAT(server.finish(50ms),
              ElementsAre("scenario 1, line 2 (C: a1 NOOP): still waiting when the test finished"));
}

TEST(FakeServer, ReportsToGoogleTestWhenDroppedWithoutFinish) {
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

TEST(FakeServer, RefusesScriptsItCannotRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"# comment\nQ: what", "script line 2: unknown step: Q: what"},
      {"Sx", "unknown step"},
      {"W: soon", "W: needs milliseconds"},
      {"W: -5", "W: needs milliseconds"},
      {"R: \\q", "unknown escape \\q"},
      {"R: \\x4", "\\x needs two hex digits"},
      {"R: abc\\", "lone backslash"},
      {"C~: (", "bad regex"},
  };
  for (const auto& [script, message] : cases) {
    SCOPED_TRACE(script);
    try {
      parse_script(script);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

TEST(FakeServer, ParsesEveryKindOfStep) {
  Scenario steps = parse_script("C: a\nC~: b.*\nU: .\nS:\nR: \\x00\\r\\n\\t\\\\\nW: 7\nT\nX\n");
  using Kind = ScriptStep::Kind;
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(steps[0].kind, Kind::expect);
  EXPECT_EQ(steps[1].kind, Kind::expect_regex);
  EXPECT_EQ(steps[2].kind, Kind::skip_until);
  EXPECT_EQ(steps[3].kind, Kind::send);
  EXPECT_EQ(steps[3].text, "");
  EXPECT_EQ(steps[4].kind, Kind::send_raw);
  EXPECT_EQ(steps[4].text, std::string("\0\r\n\t\\", 5));
  EXPECT_EQ(steps[5].delay, 7ms);
  EXPECT_EQ(steps[6].kind, Kind::start_tls);
  EXPECT_EQ(steps[7].kind, Kind::close);
  EXPECT_EQ(steps[7].line, 8);

  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  Scenario raw = parse_script(raw_step(every_byte) + "\n" + raw_step(""));
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].text, every_byte);
  EXPECT_EQ(raw[1].text, "");
}

}  // namespace
}  // namespace tw::test
