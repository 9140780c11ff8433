/*
 * Runs IMAP commands against scripted servers and checks the outcome, the flags left on the
 * session and the server's own account of the script. Most tests loop over a table: a FakeServer
 * gets a script, open() makes a session on it, the command runs to its end through run(), and
 * server.finish() must report nothing. Limits are fields of the session, so a test lowers them
 * between opening it and starting the command. Two tests use a plain socket or a listener that
 * reads nothing, because they need a peer that misbehaves without end.
 */
#include "imap/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imap/connect.hpp"
#include "imap/fetch.hpp"
#include "imap/imap_fixture.hpp"
#include "imap/mailbox.hpp"
#include "support/fake_server.hpp"
#include "support/held_clock.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The tests compare whole errors, so the detail counts as well as the code. Leaving it out expects
// an error without detail, which is how a plain silence timeout differs from "command time limit
// reached".
CommandError session_error(ErrorCode code, std::optional<std::string> detail = std::nullopt) { return {code, detail}; }

// What run_command ends with, and the session's flags afterwards.
struct SessionExchange {
  // Goes into SCOPED_TRACE, so a failed check inside the shared loop tells which case it belongs
  // to.
  const char* name;
  ImapCommand command;
  // Decides whether the session is opened with the LITERAL+ capability, and so whether a literal
  // follows its announcement at once or waits for the server's "+" line.
  bool literal_plus;
  // One step a line. C is a line expected from the client, S a line sent with its line end, R raw
  // bytes with escapes and no line end added, X the end of the stream. Other tests add W for a
  // wait in milliseconds, F for an endless flood, and Q before the point where the client may hang
  // up.
  std::string script;
  // Debug forms of the collected responses and the OK's code, on success.
  std::vector<std::string> responses;
  // The bracketed code of the OK, without its brackets: "OK [READ-WRITE] done" gives READ-WRITE,
  // and an OK without a code gives an empty string. It is not compared when a failure is expected.
  std::string code;
  // Holds either a Completion, when the server answered NO or BAD, or a CommandError, when the
  // exchange itself broke. Unset means the command must succeed.
  std::optional<ImapFailure> failure;
  // Stays true when the exchange broke off before the tagged reply, since the connection is then
  // in the middle of a command. A NO or BAD completes the exchange and clears it.
  bool busy;
  // Tells a connection that is finished from one that is merely interrupted: end of stream and
  // exceeded size bounds set it, a silence timeout does not.
  bool closed;
  // lastUsed was set by the command's own reply.
  bool used;
};

// Shared by all table cases that need no special limits. Tests that change a limit or use another
// entry point have their own loop.
class RunCommand : public ImapTest {
 protected:
  // A failed ASSERT returns from this method alone, so the remaining cases of the calling table
  // still run.
  void play(const SessionExchange& c) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      // The session lives in this inner block so that it is destroyed before server.finish() is
      // called; a script may still have the connection open at that point.
      ImapSession session = open(server, c.literal_plus ? std::set<std::string, std::less<>>{"LITERAL+"}
                                                          : std::set<std::string, std::less<>>{});
      // Opening may already have set lastUsed. Resetting it to the zero time point means that any
      // other value afterwards was written by the command under test.
      session.lastUsed = Clock::time_point{};
      // run_command takes the command by move, while the case is const, so a copy is made first.
      ImapCommand command = c.command;
      ImapOutcome outcome = run(run_command(session, std::move(command)));
      if (c.failure) {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure(), *c.failure);
      } else {
        // A failure carries an error or a completion, and the pointer to the other is null, so the
        // message picks whichever is there.
        ASSERT_TRUE(outcome.ok()) << (outcome.failure().error() ? format_command_error(*outcome.failure().error())
                                                                : outcome.failure().completion()->text);
        std::vector<std::string> forms;
        for (const auto& r : outcome.value().responses) forms.push_back(debug_form(r));
        EXPECT_THAT(forms, ElementsAreArray(c.responses));
        EXPECT_EQ(outcome.value().code, c.code);
      }
      // A fresh session has tag 0 and a command raises it before sending, so one command leaves 1
      // and goes out as c1. Refused and broken commands have used up their tag too.
      EXPECT_EQ(session.tag, 1u);
      EXPECT_EQ(session.busy, c.busy);
      EXPECT_EQ(session.closed, c.closed);
      EXPECT_EQ(session.lastUsed != Clock::time_point{}, c.used);
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
};

// The first member lists pairs of text and the literal that follows it; the second is the text
// after the last literal. NOOP has no literals, so its list is empty.
const ImapCommand NOOP{{}, "NOOP"};
// The program's own bounds, told apart from a server's refusal.
const CommandError TOO_LARGE_RESPONSE =
    session_error(ErrorCode::tooLarge, "the server sent a response larger than the 256 MiB this program reads");
const CommandError TOO_MUCH_FOR_A_COMMAND =
    session_error(ErrorCode::tooLarge, "the server sent more than one command may read (512 MiB)");
// On the wire this is "LOGIN {5}", then the five bytes of hello directly followed by the tail with
// its leading space: hello "x". With LITERAL+ the announcement is {5+}.
const ImapCommand LOGIN_LITERAL{{{"LOGIN ", "hello"}}, R"( "x")"};

// Reading goes on until the line tagged with the command's own tag. A reply with another tag or a
// continuation nobody waits for is kept as a response, but a continuation that releases a literal
// is consumed and does not appear in the list.
TEST_F(RunCommand, CollectsResponsesUpToItsOwnReply) {
  // In the APPEND case the pairs ("APPEND Sent ", "ab") and (" ", "") with the tail ")" become
  // three client lines: the announcement {2}, then ab with a space and {0}, then the empty literal
  // followed by the parenthesis. An empty literal still waits for its own continuation.
  const SessionExchange cases[] = {
      {"untagged data, OK without code", NOOP, false,
       "C: c1 NOOP\nS: * 3 EXISTS\nS: * CAPABILITY IMAP4rev1\nS: c1 OK done",
       {R"(Num { n: 3, kind: "EXISTS", vals: [] })", R"(Data { name: "CAPABILITY", vals: [Atom("IMAP4rev1")] })"},
       "", std::nullopt, false, false, true},
      {"stray tagged reply and late continuation are collected, the OK's code returned", NOOP, false,
       "C: c1 NOOP\nS: c0 OK old\nS: + more\nS: c1 OK [READ-WRITE] done",
       {R"(Tagged { tag: "c0", status: "OK", code: "", text: "old" })", "Continue"}, "READ-WRITE", std::nullopt,
       false, false, true},
      {"junk lines are skipped", NOOP, false,
       "C: c1 NOOP\nR: \\r\\n\nS: c1 FOO bar\nS: *\nS: * 23\nS: c1 OK done", {}, "", std::nullopt, false, false,
       true},
      {"LITERAL+ sends the literal without waiting", LOGIN_LITERAL, true,
       "C: c1 LOGIN {5+}\nC: hello \"x\"\nS: c1 OK in", {}, "", std::nullopt, false, false, true},
      {"synchronising literal after the continuation; untagged lines keep their order", LOGIN_LITERAL, false,
       "C: c1 LOGIN {5}\nS: * OK waiting\nS: + go\nC: hello \"x\"\nS: * 1 EXISTS\nS: c1 OK in",
       {R"(Status { status: "OK", code: "", text: "waiting" })", R"(Num { n: 1, kind: "EXISTS", vals: [] })"}, "",
       std::nullopt, false, false, true},
      {"two synchronising literals, the second empty",
       ImapCommand{{{"APPEND Sent ", "ab"}, {" ", ""}}, ")"}, false,
       "C: c1 APPEND Sent {2}\nS: + go\nC: ab {0}\nS: + go\nC: )\nS: c1 OK [APPENDUID 7 9] done", {},
       "APPENDUID 7 9", std::nullopt, false, false, true},
  };
  for (const auto& c : cases) play(c);
}

// A NO or BAD leaves the session usable, with busy and closed both false. A lost stream or an
// oversize announcement leaves both true, so the session cannot take another command.
TEST_F(RunCommand, RefusalsAndBrokenConnections) {
  // A BYE changes the detail of a later end of stream to "server closed the connection", but not
  // while a continuation is awaited. A refusal in place of the continuation leaves lastUsed alone,
  // unlike a refusal after the whole command was sent. The oversize case announces 268435457
  // bytes, one more than the bound.
  const SessionExchange cases[] = {
      {"NO without code", NOOP, false, "C: c1 NOOP\nS: * 2 EXISTS\nS: c1 NO nope", {}, "",
       ImapFailure::Completion{"", "nope"}, false, false, true},
      {"BAD with code, status word in lower case", NOOP, false, "C: c1 NOOP\nS: c1 bad [x y] what", {}, "",
       ImapFailure::Completion{"x y", "what"}, false, false, true},
      {"literal refused instead of the continuation: nothing more is sent", LOGIN_LITERAL, false,
       "C: c1 LOGIN {5}\nS: * OK first\nS: c1 NO [TOOBIG] too big", {}, "",
       ImapFailure::Completion{"TOOBIG", "too big"}, false, false, false},
      {"BYE, then end of stream, mid-command", NOOP, false, "C: c1 NOOP\nS: * BYE going away\nX", {}, "",
       session_error(ErrorCode::unreachable, "server closed the connection"), true, true, false},
      {"end of stream mid-command", NOOP, false, "C: c1 NOOP\nX", {}, "",
       session_error(ErrorCode::unreachable, "connection closed"), true, true, false},
      {"end of stream mid-line", NOOP, false, "C: c1 NOOP\nR: * OK par\nX", {}, "",
       session_error(ErrorCode::unreachable, "connection closed"), true, true, false},
      {"end of stream mid-literal", NOOP, false, "C: c1 NOOP\nR: * 1 FETCH (BODY[] {10}\\r\\nabc\nX", {}, "",
       session_error(ErrorCode::unreachable, "connection closed"), true, true, false},
      {"BYE and end of stream while the continuation is awaited", LOGIN_LITERAL, false,
       "C: c1 LOGIN {5}\nS: * BYE going away\nX", {}, "", session_error(ErrorCode::unreachable, "connection closed"), true,
       true, false},
      {"oversize literal refused from its announcement", NOOP, false,
       "C: c1 NOOP\nS: * 1 FETCH (BODY[] {268435457}", {}, "", TOO_LARGE_RESPONSE, true, true, false},
  };
  for (const auto& c : cases) play(c);
}

TEST_F(RunCommand, ResponseSizeLimitCountsTheLineBeforeTheLiteral) {
  // A literal that exactly fills the room left is read (the cut stream then
  // ends it); one byte more is refused before reading.
  const std::string prefix = "* 1 FETCH (BODY[] {";
  // The bound covers the whole response, so the announcing line is deducted: 19 bytes of prefix, 9
  // digits, and 3 for the closing brace, CR and LF, 31 in all. That leaves 268435425 bytes for the
  // literal.
  const std::size_t line_size = prefix.size() + 9 + 3;
  const std::size_t room = MAX_RESPONSE_BYTES - line_size;
  // line_size assumed nine digits for a number that depends on line_size itself. If the bound
  // changes so that the digit count differs, the 9 above must change with it.
  ASSERT_EQ(std::to_string(room).size(), 9u);
  const SessionExchange cases[] = {
      {"fits", NOOP, false, "C: c1 NOOP\nS: " + prefix + std::to_string(room) + "}\nR: abc\nX", {}, "",
       session_error(ErrorCode::unreachable, "connection closed"), true, true, false},
      {"one byte too many", NOOP, false, "C: c1 NOOP\nS: " + prefix + std::to_string(room + 1) + "}", {}, "",
       TOO_LARGE_RESPONSE, true, true, false},
  };
  for (const auto& c : cases) play(c);
}

TEST_F(RunCommand, ALineWithNoEndIsRefusedAtTheResponseBoundNotTakenForAClosedConnection) {
  // A server that answers with one endless line.
  boost::asio::io_context server_io;
  // Port 0 lets the system choose a free port, which the client reads back from local_endpoint()
  // below.
  boost::asio::ip::tcp::acceptor acceptor(server_io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // Accepting and writing both block, so they need their own thread while the client runs here.
  // The loop has no end of its own: it stops when a write fails because the client's side is gone.
  std::thread server([&acceptor, &server_io] {
    boost::asio::ip::tcp::socket socket(server_io);
    acceptor.accept(socket);
    // Contains no line end, so however many chunks arrive, the client is still reading the same
    // line.
    const std::string chunk(1 << 20, 'x');
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(std::string("* OK ")), ec);
    while (!ec) boost::asio::write(socket, boost::asio::buffer(chunk), ec);
  });
  {
    auto stream = run(NetStream::connect("127.0.0.1", acceptor.local_endpoint().port(), 5s));
    ASSERT_TRUE(stream.ok());
    ImapSession session = session_new(std::move(stream).value(), 10s);
    // What a command may hold is above the response's own bound here.
    session.commandHeldLimit = 2 * MAX_RESPONSE_BYTES;
    ImapCommand command = NOOP;
    ImapOutcome outcome = run(run_command(session, std::move(command)));
    ASSERT_FALSE(outcome.ok());
    // Both a full buffer and a lost peer end the read of a line early. The expected code is
    // tooLarge, so the first must not be reported as unreachable.
    EXPECT_EQ(outcome.failure(), ImapFailure(session_error(
                                     ErrorCode::tooLarge, "the server sent a line larger than the 256 MiB this program reads")));
    EXPECT_TRUE(session.closed);
  }
  // Joining has to wait until the block above has destroyed the session; while the client's socket
  // is open and unread, the thread can stay blocked in a write.
  server.join();
}

TEST_F(RunCommand, LiteralsLargerThanAChunkArriveWhole) {
  std::string body;
  // The running number makes lines differ, so a chunk lost, repeated or swapped shows up in the
  // comparison. The ending looks like a literal marker followed by list syntax, which must pass as
  // data because the announced size alone decides where the literal ends. The body is at least
  // 196625 bytes, three chunks and a bit.
  for (int i = 0; body.size() < 3 * LITERAL_CHUNK_BYTES + 17; ++i) body += "line " + std::to_string(i) + " {9}\r\n)\"(";
  FakeServer server({"C: c1 UID FETCH 1 BODY.PEEK[]\n" "S: * 1 FETCH (UID 1 BODY[] {" + std::to_string(body.size()) +
                     "}\n" + raw_step(body) + "\nS: )\nS: c1 OK done"});
  {
    ImapSession session = open(server);
    ImapCommand command{{}, "UID FETCH 1 BODY.PEEK[]"};
    ImapOutcome outcome = run(run_command(session, std::move(command)));
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome.value().responses.size(), 1u);
    const auto* fetch = outcome.value().responses[0].num();
    ASSERT_NE(fetch, nullptr);
    ASSERT_EQ(fetch->vals.size(), 1u);
    const auto* items = fetch->vals[0].list();
    ASSERT_NE(items, nullptr);
    // The four items are UID, 1, BODY[] and the literal, which is why the body is taken from index
    // 3. The pointer checks before it stop the test instead of dereferencing null when the
    // response has another form.
    ASSERT_EQ(items->size(), 4u);
    ASSERT_NE((*items)[3].str(), nullptr);
    EXPECT_EQ((*items)[3].str()->view(), body);
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

// The number is raised before it is sent, so a new session starts with c1, and c0 can only appear
// after the 32-bit counter has overflowed.
TEST_F(RunCommand, TagsCountFromC1AndWrapToC0) {
  FakeServer server({"C: c1 NOOP\nS: c1 OK\nC: c0 NOOP\nS: c0 OK\nC: c1 NOOP\nS: c1 OK"});
  {
    ImapSession session = open(server);
    auto noop = [&] {
      ImapCommand command = NOOP;
      return run(run_command(session, std::move(command))).ok();
    };
    EXPECT_TRUE(noop());
    EXPECT_EQ(session.tag, 1u);
    // The largest 32-bit value: raising it by one wraps to 0, and the command after that is c1
    // again.
    session.tag = 4294967295u;
    EXPECT_TRUE(noop());
    EXPECT_EQ(session.tag, 0u);
    EXPECT_TRUE(noop());
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

// A CR or LF in the text would end the line early and let the rest pass as a second command. The
// script expects a single NOOP, so any byte of the rejected commands reaching the server would
// make finish() report a mismatch.
TEST_F(RunCommand, CommandTextThatWouldSplitTheLineIsNeverSent) {
  FakeServer server({"C: c1 NOOP\nS: c1 OK"});
  {
    ImapSession session = open(server);
    // Covers CR and LF together, a lone LF, and a lone CR inside a quoted string, since being
    // quoted does not make a line break acceptable.
    for (const char* tail : {"NOOP\r\nc2 DELETE INBOX", "NOOP\n", "SELECT \"a\rb\""}) {
      ImapCommand command{{}, tail};
      ImapOutcome outcome = run(run_command(session, std::move(command)));
      ASSERT_FALSE(outcome.ok());
      ASSERT_NE(outcome.failure().error(), nullptr);
      EXPECT_EQ(outcome.failure().error()->code, ErrorCode::unknown);
      // The check comes before the tag is taken and before busy is set. The session is left as it
      // was, and the valid command below still goes out as c1.
      EXPECT_EQ(session.tag, 0u);
      EXPECT_FALSE(session.busy);
    }
    ImapCommand command = NOOP;
    EXPECT_TRUE(run(run_command(session, std::move(command))).ok());
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

// The number in EXISTS is the new count, but the one in EXPUNGE is the position of the removed
// message and lowers the count by one: 17 EXISTS and then 3 EXPUNGE give 16. FETCH and RECENT
// lines carry numbers too and leave the count alone.
TEST_F(RunCommand, ExistsAndExpungeKeepTheSelectedCount) {
  struct Case {
    const char* name;
    // Unset means that no mailbox is selected, and the untagged lines must then not create a
    // selection. A count of 0 is different: it is a selected, empty mailbox, where an EXPUNGE must
    // not wrap the unsigned count.
    std::optional<std::uint32_t> exists_before;
    const char* lines;
    std::optional<std::uint32_t> exists_after;
  };
  const Case cases[] = {
      {"EXISTS sets the count", 5u, "S: * 17 EXISTS", 17u},
      {"EXPUNGE lowers it", 5u, "S: * 17 EXISTS\nS: * 3 EXPUNGE\nS: * 4 FETCH (FLAGS ())\nS: * 2 RECENT", 16u},
      {"EXPUNGE stops at 0", 0u, "S: * 3 EXPUNGE", 0u},
      {"nothing selected", std::nullopt, "S: * 17 EXISTS\nS: * 3 EXPUNGE", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({std::string("C: c1 NOOP\n") + c.lines + "\nS: c1 OK"});
    {
      ImapSession session = open(server);
      if (c.exists_before) session.selected = SelectedMailbox{"INBOX", *c.exists_before, 7, 9};
      ImapCommand command = NOOP;
      EXPECT_TRUE(run(run_command(session, std::move(command))).ok());
      ASSERT_EQ(session.selected.has_value(), c.exists_after.has_value());
      if (c.exists_after) {
        EXPECT_EQ(session.selected->exists, *c.exists_after);
        // The count is updated in place, so the other values of the selection survive; 7 is what
        // the test put there before the command.
        EXPECT_EQ(session.selected->uidValidity, 7u);
      }
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// Covers the three places where a command waits for bytes: the continuation, the rest of a line
// and the rest of a literal. A silence timeout leaves busy true and closed false and does not
// touch lastUsed.
TEST_F(RunCommand, EachReadLimitFires) {
  const SessionExchange cases[] = {
      {"the continuation never comes: the literal is never sent", LOGIN_LITERAL, false, "C: c1 LOGIN {5}", {}, "",
       session_error(ErrorCode::timeout), true, false, false},
      {"a line never ends", NOOP, false, "C: c1 NOOP\nR: * OK par", {}, "", session_error(ErrorCode::timeout), true, false,
       false},
      {"a literal chunk stalls", NOOP, false, "C: c1 NOOP\nR: * 1 FETCH (BODY[] {10}\\r\\nabc", {}, "",
       session_error(ErrorCode::timeout), true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      // The short limit is why these cases do not go through play(). The empty capability set
      // matters as well: with LITERAL+ the first case would not wait for a continuation.
      ImapSession session = open(server, {}, 100ms);
      session.lastUsed = Clock::time_point{};
      ImapCommand command = c.command;
      ImapOutcome outcome = run(run_command(session, std::move(command)));
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.failure(), *c.failure);
      EXPECT_TRUE(session.busy);
      EXPECT_FALSE(session.closed);
      EXPECT_EQ(session.lastUsed, Clock::time_point{});
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// These limits cover the command as a whole, so they fire even though the server is not silent.
// Unlike a silence timeout they close the session.
TEST_F(RunCommand, AServerThatKeepsTalkingMeetsTheExchangeLimits) {
  struct Case {
    const char* name;
    std::string script;
    Clock::duration command_limit;
    std::size_t byte_limit;
    CommandError expected;
  };
  // A keep-alive line every 100 ms, for far longer than the 250 ms the
  // command may take and each within the 60 s silence limit, until the
  // client gives up: only the command's own limit can end it.
  std::string keep_alive = "C: c1 NOOP\nQ\n";
  // 300 lines at 100 ms make about 30 seconds of talk, well beyond the 250 ms limit.
  for (int i = 0; i < 300; ++i) keep_alive += "S: * OK still here\nW: 100\n";
  // With a cap of 40, "* 1 EXISTS" and its line end take 12 bytes: three make 36 and the fourth
  // would make 48. In the last case the first line takes 12 and the announcement 24, so 4 bytes
  // are left and a literal of 30 is refused at once.
  const Case cases[] = {
      {"keep-alive lines past the time limit", keep_alive, 250ms, MAX_COMMAND_BYTES,
       session_error(ErrorCode::timeout, "command time limit reached")},
      {"untagged responses past the byte cap",
       "C: c1 NOOP\nQ\nS: * 1 EXISTS\nS: * 2 EXISTS\nS: * 3 EXISTS\nS: * 4 EXISTS\nS: * 5 EXISTS", 60s, 40,
       TOO_MUCH_FOR_A_COMMAND},
      {"skipped lines count too", "C: c1 NOOP\nQ\nS: )))))))))))))))\nS: )))))))))))))))\nS: )))))))))))))))", 60s,
       40, TOO_MUCH_FOR_A_COMMAND},
      {"a literal larger than what is left is refused before it is read",
       "C: c1 NOOP\nQ\nS: * 1 EXISTS\nS: * 1 FETCH (BODY[] {30}", 60s, 40, TOO_MUCH_FOR_A_COMMAND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    // The silence limit is far above the command limit under test, so a timeout with the wrong
    // cause would show by its missing detail.
    ImapSession session = open(server, {}, 60s);
    session.commandLimit = c.command_limit;
    session.commandByteLimit = c.byte_limit;
    ImapCommand command = NOOP;
    ImapOutcome outcome = run(run_command(session, std::move(command)));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure(), ImapFailure(c.expected));
    EXPECT_TRUE(session.closed);
    // The client closes the connection it gave up on, which ends the script.
    session.stream.close();
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// `count` lines of `per_line` numbers each, sent as `prefix` + numbers.
std::string number_lines(const std::string& prefix, std::size_t count, std::size_t per_line, const char* suffix = "") {
  std::string script;
  // Counts on across lines, so the numbers are distinct and a search result has as many entries as
  // were sent.
  std::uint32_t n = 100000;
  for (std::size_t line = 0; line < count; ++line) {
    script += "S: " + prefix;
    for (std::size_t i = 0; i < per_line; ++i) script += (i ? " " : "") + std::to_string(n++);
    script += suffix;
    script += "\n";
  }
  return script;
}

// The byte cap counts what was received; this bound counts the memory of what is kept, which can
// be several times larger once text has become numbers, strings and records. What is kept depends
// on the caller, so the cases run through three entry points.
TEST_F(RunCommand, WhatOneCommandHoldsIsBoundedByTheMemoryOfWhatItKeeps) {
  const auto too_much = session_error(ErrorCode::tooLarge, "more responses than one command can hold");
  // The cases the client gives up on close the connection while the server
  // may still be writing (Q).
  const std::string ask = "C: c1 UID FETCH 1:* (UID BODY.PEEK[])\n";
  const std::string search = "C: c1 UID SEARCH ALL\n";
  const std::string body(20000, 'x');
  // The announcement goes out as a line, the body and the closing parenthesis as raw bytes,
  // because the literal is not followed by a line end of its own.
  const std::string big_body = "S: * 2 FETCH (UID 2 BODY[] {20000}\n" + raw_step(body + ")\r\n") + "\n";
  // 300 distinct keywords of a message: each kept as its own text.
  std::string keywords;
  for (int i = 0; i < 300; ++i) keywords += (i ? " k" : "k") + std::to_string(100000 + i);
  const auto flagged = [&keywords](int n) {
    return "S: * " + std::to_string(n) + " FETCH (UID " + std::to_string(n) + " FLAGS (" + keywords + "))\n";
  };
  std::string flag_flood;
  for (int n = 1; n <= 10; ++n) flag_flood += flagged(n);
  std::string small_fetches;
  for (int n = 3; n <= 12; ++n) small_fetches += "S: * " + std::to_string(n) + " FETCH (UID " + std::to_string(n) + " FLAGS ())\n";
  // Chooses the entry point: collect uses run_command and keeps the responses, fetch uses
  // uid_fetch and keeps records, numbers uses search_numbers and keeps the parsed values.
  enum Kind { collect, fetch, numbers };
  struct Case {
    const char* name;
    std::size_t limit;
    std::string script;
    Kind kind;
    std::optional<CommandError> failure;
  };
  // The 16 KiB cases show the exception for one large body: 20000 bytes exceed the bound of 16384
  // and are still accepted. Beside it an eighth, 2048 bytes, is left for everything else, so two
  // small records fit, while ten small ones or another such body do not.
  const Case cases[] = {
      {"an endless flood of untagged responses", 4096, "C: c1 NOOP\nF: * 1 EXISTS", collect, too_much},
      {"an endless flood of FETCH responses to a fetch", 4096, ask + "F: * 1 FETCH (UID 1 FLAGS ())", fetch,
       too_much},
      // 60 KB of numbers, but half a megabyte once each is a value.
      {"SEARCH lines whose numbers take more than the bound as values", 256 << 10,
       search + "Q\n" + number_lines("* SEARCH ", 10, 1000) + "S: c1 OK done\n", numbers, too_much},
      {"one SEARCH line whose numbers alone take more than the bound", 64 << 10,
       search + "Q\n" + number_lines("* SEARCH ", 1, 10000) + "S: c1 OK done\n", numbers, too_much},
      {"FETCH responses whose flags take more than the bound as records", 64 << 10,
       ask + "Q\n" + flag_flood + "S: c1 OK done\n", fetch, too_much},
      {"a line longer than the bound", 4096,
       "C: c1 NOOP\nQ\nS: * OK " + std::string(10000, 'y') + "\nS: c1 OK done\n", collect, too_much},
      {"one body larger than the bound, beside small responses", 16 << 10,
       ask + "S: * 1 FETCH (UID 1 FLAGS ())\n" + big_body + "S: * 3 FETCH (UID 3 FLAGS ())\nS: c1 OK done", fetch,
       std::nullopt},
      {"a second such body is refused from its announcement", 16 << 10,
       ask + big_body + "S: * 3 FETCH (UID 3 BODY[] {20000}\nQ", fetch, too_much},
      {"beside such a body only an eighth of the bound", 16 << 10,
       ask + big_body + "Q\n" + small_fetches + "S: c1 OK done\n", fetch, too_much},
      {"a SEARCH of 60,000 messages", MAX_HELD_BYTES,
       search + number_lines("* SEARCH ", 1, 60000) + "S: c1 OK done", numbers, std::nullopt},
      {"FETCH responses with many flags within the bound", MAX_HELD_BYTES, ask + flag_flood + "S: c1 OK done",
       fetch, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      ImapSession session = open(server, {}, 60s);
      session.commandHeldLimit = c.limit;
      std::optional<CommandError> failure;
      if (c.kind == fetch) {
        auto records = run(uid_fetch(session, "1:*", "(UID BODY.PEEK[])", true));
        if (records) {
          // Two fetch cases succeed, and they are told apart by their script: the flag flood holds
          // ten messages, the large body with its two small neighbours three.
          EXPECT_EQ(records->size(), c.script.find("FLAGS (k") != std::string::npos ? 10u : 3u);
        } else {
          failure = records.error();
        }
      } else if (c.kind == numbers) {
        ImapCommand command{{}, "UID SEARCH ALL"};
        auto found = run(search_numbers(session, std::move(command)));
        if (found) {
          EXPECT_EQ(found->size(), 60000u);
        } else {
          failure = found.error();
        }
      } else {
        ImapCommand command = NOOP;
        ImapOutcome outcome = run(run_command(session, std::move(command)));
        if (!outcome) failure = *outcome.failure().error();
      }
      EXPECT_EQ(failure, c.failure);
      // Exceeding the bound gives the connection up, since the rest of the answer would still be
      // on its way; a command within it leaves the session open.
      EXPECT_EQ(session.closed, c.failure.has_value());
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

TEST_F(RunCommand, AResponseFailsOnlyWhenItsBytesStopComing) {
  // The silence limit is 1 s here, on a clock the test holds. A literal of
  // `size` bytes, or a line without literal of about that size, in pieces
  // of `piece` bytes; once the client has taken a piece off its socket the
  // clock moves on by `pause` ms. After `until` bytes the server falls
  // silent for good and the clock moves on until the client gives up and
  // closes the connection. `think` ms pass before the answer begins.
  HeldClock clock;
  // D waits until the client has taken the bytes, and K then moves the held clock. Without D the
  // time could pass before the client had seen the piece, and a steady server would look silent.
  const auto after_piece = [](int pause) { return "\nD" + (pause > 0 ? "\nK: " + std::to_string(pause) : ""); };
  // Builds the complete script for one literal. With until below size it ends in K+, which keeps
  // moving the clock by 100 ms; otherwise it closes the list and sends the OK.
  const auto literal = [&](std::size_t size, std::size_t piece, int pause, std::size_t until, int think = 0) {
    std::string script = "C: c1 UID FETCH 1:* (UID BODY.PEEK[])\n";
    if (until < size) script += "Q\n";
    if (think > 0) script += "K: " + std::to_string(think) + "\n";
    script += "S: * 1 FETCH (UID 7 BODY[] {" + std::to_string(size) + "}\n";
    // The last piece is cut to what remains of size, so the bytes sent match the announcement even
    // when size is not a multiple of piece.
    for (std::size_t sent = 0; sent < std::min(size, until); sent += piece) {
      script += raw_step(std::string(std::min(piece, size - sent), 'x')) + after_piece(pause) + "\n";
    }
    if (until < size) return script + "K+: 100\n";
    return script + "S: )\nS: c1 OK done\n";
  };
  // The same for a body sent as a quoted string. The opening and the pieces are raw steps of 100
  // bytes, so the client sees one unfinished line until the closing quote arrives: 40 pieces give
  // a body of 4000.
  const auto line = [&](std::size_t pieces, int pause, std::size_t until) {
    std::string script = "C: c1 UID FETCH 1:* (UID BODY.PEEK[])\n";
    if (until < pieces) script += "Q\n";
    script += "R: * 1 FETCH (UID 7 BODY[] \"";
    for (std::size_t i = 0; i < std::min(pieces, until); ++i) {
      script += "\nR: " + std::string(100, 'y') + after_piece(pause);
    }
    if (until < pieces) return script + "\nK+: 100\n";
    return script + "\nS: \")\nS: c1 OK done\n";
  };
  struct Case {
    const char* name;
    std::string script;
    Clock::duration command_limit;
    std::optional<CommandError> failure;
    // Expected body size; the loop does not look at it when a failure is expected.
    std::size_t body;
  };
  // The steady literal takes 40 pieces with 50 ms each, 2 seconds against a silence limit of 1.
  // The slow start uses 900 ms of that second. The drip sends 100 pieces 100 ms apart, so no gap
  // is long enough for the silence limit, but the command's 500 ms run out after about five of
  // them.
  const Case cases[] = {
      // The pauses add up to twice the limit; each is a twentieth of it.
      {"a literal that keeps coming for longer than the limit", literal(40000, 1000, 50, 40000), 60s, std::nullopt,
       40000},
      {"a line that keeps coming for longer than the limit", line(40, 50, 40), 60s, std::nullopt, 4000},
      {"a server that thinks before it answers", literal(2000, 2000, 0, 2000, 900), 60s, std::nullopt, 2000},
      {"a literal that stalls after its first half", literal(20000, 1000, 10, 10000), 60s,
       session_error(ErrorCode::timeout), 0},
      {"a line that stalls in its middle", line(15, 10, 5), 60s, session_error(ErrorCode::timeout), 0},
      // A piece every tenth of the silence limit for 10 s; the command's
      // limit comes before any silence limit could.
      {"a server that drips for longer than a command may take", literal(100000, 100, 100, 10000), 500ms,
       session_error(ErrorCode::timeout, "command time limit reached"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      ImapSession session = open(server, {}, 1s);
      session.commandLimit = c.command_limit;
      auto records = run(uid_fetch(session, "1:*", "(UID BODY.PEEK[])", true));
      if (c.failure) {
        ASSERT_FALSE(records.ok());
        EXPECT_EQ(records.error(), *c.failure);
      } else {
        ASSERT_TRUE(records.ok()) << format_command_error(records.error());
        ASSERT_EQ(records->size(), 1u);
        EXPECT_EQ(records->front().body->size(), c.body);
      }
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// Pins the defaults, which the other tests mostly replace with small values. The texts expected
// above spell out 256 MiB and 512 MiB, so changing the size bounds means changing those messages
// as well.
TEST(ImapLimits, DefaultValues) {
  EXPECT_EQ(IMAP_IO_LIMIT, 60s);
  EXPECT_EQ(ImapLimits{}.io, 60s);
  EXPECT_EQ(ImapLimits{}.connect, 15s);
  EXPECT_EQ(ImapLimits{}.login, 30s);
  EXPECT_EQ(ImapLimits{}.handshake, 60s);
  EXPECT_EQ(PROBE_LIMIT, 10s);
  EXPECT_EQ(LOGOUT_LIMIT, 3s);
  EXPECT_EQ(MAX_RESPONSE_BYTES, 268'435'456u);
  EXPECT_EQ(LITERAL_CHUNK_BYTES, 65'536u);
  EXPECT_EQ(IMAP_COMMAND_LIMIT, 10min);
  EXPECT_EQ(MAX_COMMAND_BYTES, 2 * MAX_RESPONSE_BYTES);
}

TEST_F(RunCommand, WriteLimitFiresWhenTheServerStopsReading) {
  // More than the loopback socket buffers hold, to a peer that reads nothing.
  SilentListener listener;
  auto stream = run(NetStream::connect("127.0.0.1", listener.port(), 5s));
  ASSERT_TRUE(stream.ok());
  ImapSession session = session_new(std::move(stream).value(), 200ms);
  // With LITERAL+ a literal is written without waiting for a continuation. The listener would not
  // send one, and the timeout would then come from reading instead of from the blocked write.
  session.capabilities = {"LITERAL+"};
  ImapCommand command;
  command.add("APPEND INBOX ");
  quote_string(command, std::string(16u << 20, '\x01'));
  ImapOutcome outcome = run(run_command(session, std::move(command)));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure(), ImapFailure(session_error(ErrorCode::timeout)));
  EXPECT_TRUE(session.busy);
}

// Where a read ends has no meaning in the protocol, so the waits between raw steps place the cuts
// at awkward points: inside the marker's digits, between CR and LF, and right after a literal. The
// records must come out as if all bytes had arrived together.
TEST_F(RunCommand, FetchRecordsAreBuiltAsLiteralsSplitAcrossReadsArrive) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::pair<std::uint32_t, std::string>> records;
  };
  const std::string ask = "C: c1 UID FETCH 1:* (UID BODY.PEEK[])\n";
  // In the first case "{1" and "0}" arrive apart and must be read as 10, not as 1. The third has a
  // UID that follows its body. In the last, the quoted body has four backslashes in the script,
  // two on the wire and one in the record.
  const Case cases[] = {
      {"marker cut between its digits, literal cut in the middle",
       ask + "R: * 1 FETCH (UID 7 BODY[] {1\nW: 20\nR: 0}\\r\\nabc\nW: 20\nR: defghij)\\r\\n\nS: c1 OK done",
       {{7, "abcdefghij"}}},
      {"CR and LF after the marker in two reads",
       ask + "R: * 1 FETCH (UID 7 BODY[] {3}\\r\nW: 20\nR: \\nabc)\\r\\n\nS: c1 OK done", {{7, "abc"}}},
      {"literal ends one read, the rest of its line and the next response come with the next",
       ask + "R: * 1 FETCH (UID 7 BODY[] {3}\\r\\nxyz\nW: 20\nR:  FLAGS (\\\\Seen))\\r\\n* 2 FETCH (BODY[] {0}\\r\\n"
             " UID 8)\\r\\n\nS: c1 OK done",
       {{7, "xyz"}, {8, ""}}},
      {"a literal cut at every byte of its marker line",
       ask + "R: * 3 FETCH (UID 9 BODY[] {4}\nW: 10\nR: \\r\nW: 10\nR: \\n\nW: 10\nR: a\\r\\nb\nW: 10\nR: )\\r\\n\n"
             "S: c1 OK done",
       {{9, "a\r\nb"}}},
      // The first body is sliced out of its response's bytes, which the
      // reader must not reuse for the responses after it.
      {"a body past the slicing size, other data, then small bodies",
       ask + "R: * 1 FETCH (UID 7 BODY[] {" + std::to_string(SLICE_MIN_BYTES) + "}\\r\\n" +
           std::string(SLICE_MIN_BYTES, 'x') + ")\\r\\n* 4 EXISTS\\r\\n* 2 FETCH (UID 8 BODY[] {2}\\r\\nyz)\\r\\n\n"
           "W: 10\nR: * 3 FETCH (UID 9 BODY[] \"q\\\\\\\\\")\\r\\n\nS: c1 OK done",
       {{7, std::string(SLICE_MIN_BYTES, 'x')}, {8, "yz"}, {9, "q\\"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      ImapSession session = open(server);
      auto records = run(uid_fetch(session, "1:*", "(UID BODY.PEEK[])", true));
      ASSERT_TRUE(records.ok());
      std::vector<std::pair<std::uint32_t, std::string>> got;
      // The placeholder keeps a record without a body apart from one whose body is empty, as for
      // UID 8 in the third case.
      for (const auto& r : *records) got.emplace_back(r.uid, r.body ? r.body->to_string() : "(none)");
      EXPECT_EQ(got, c.records);
      EXPECT_FALSE(session.busy);
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// Responses go to the sink as they are completed instead of being collected for the end. A failure
// therefore does not take back what was delivered, and a caller must be ready for a partial
// sequence followed by an error.
TEST_F(RunCommand, StreamingHandsOverResponsesBeforeTheReplyUnderTheSameLimits) {
  HeldClock clock;
  struct Case {
    const char* name;
    std::string script;
    Clock::duration command_limit;
    std::size_t byte_limit;
    std::optional<CommandError> failure;
    // Compared for failed commands too. With the cap of 40 bytes, three responses of 12 bytes each
    // are delivered and the fourth is not.
    std::vector<std::string> handed_over;
  };
  const Case cases[] = {
      {"every response in order, the reply keeps only the code",
       "C: c1 NOOP\nR: * 1 FETCH (UID 5 BODY[] {2}\\r\\n\nW: 20\nR: ab)\\r\\n\nS: * 2 EXISTS\nS: c1 OK [x] done", 60s,
       MAX_COMMAND_BYTES, std::nullopt,
       {R"(Num { n: 1, kind: "FETCH", vals: [List([Atom("UID"), Atom("5"), Atom("BODY[]"), Str([97, 98])])] })",
        R"(Num { n: 2, kind: "EXISTS", vals: [] })"}},
      {"responses past the byte cap: those before it were already handed over",
       "C: c1 NOOP\nQ\nS: * 1 EXISTS\nS: * 2 EXISTS\nS: * 3 EXISTS\nS: * 4 EXISTS\nS: * 5 EXISTS", 60s, 40,
       TOO_MUCH_FOR_A_COMMAND,
       {R"(Num { n: 1, kind: "EXISTS", vals: [] })", R"(Num { n: 2, kind: "EXISTS", vals: [] })",
        R"(Num { n: 3, kind: "EXISTS", vals: [] })"}},
      // The literal stalls for good once the response before it was handed
      // over; then the time passes.
      {"a split literal past the time limit",
       "C: c1 NOOP\nQ\nS: * 1 EXISTS\nR: * 1 FETCH (BODY[] {4}\\r\\nab\nA: handed over\nK+: 500", 2s, MAX_COMMAND_BYTES,
       session_error(ErrorCode::timeout, "command time limit reached"), {R"(Num { n: 1, kind: "EXISTS", vals: [] })"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      ImapSession session = open(server, {}, 60s);
      session.commandLimit = c.command_limit;
      session.commandByteLimit = c.byte_limit;
      std::vector<std::string> handed_over;
      // The signal releases the script's A step, so the clock starts to move after the first
      // response has reached the sink. Without it the time limit could fire first and the expected
      // list would be empty.
      ResponseSink sink = [&handed_over, &server](ImapResponse&& r) {
        handed_over.push_back(debug_form(r));
        server.signal("handed over");
      };
      ImapCommand command = NOOP;
      ImapOutcome outcome = run(run_command_streaming(session, std::move(command), std::move(sink)));
      EXPECT_THAT(handed_over, ElementsAreArray(c.handed_over));
      if (c.failure) {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.failure(), ImapFailure(*c.failure));
        EXPECT_TRUE(session.closed);
      } else {
        ASSERT_TRUE(outcome.ok());
        // Whatever went to the sink is not kept a second time; the outcome carries just the code
        // of the OK.
        EXPECT_THAT(outcome.value().responses, IsEmpty());
        EXPECT_EQ(outcome.value().code, "x");
        EXPECT_FALSE(session.busy);
      }
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// Reading a response outside a command, as for the greeting, must not touch busy, which belongs to
// run_command. A BYE is returned as an ordinary response and marks the session closed at once,
// before the stream has ended.
TEST_F(RunCommand, ReadResponseAloneLeavesBusyAsItIs) {
  FakeServer server({"S: * OK [CAPABILITY IMAP4rev1] ready\nS: * BYE bye"});
  {
    ImapSession session = open(server);
    auto greeting = run(read_response(session, 1s));
    ASSERT_TRUE(greeting.ok());
    EXPECT_EQ(*greeting, ImapResponse(ImapResponse::Status{"OK", "CAPABILITY IMAP4rev1", "ready"}));
    EXPECT_FALSE(session.closed);
    auto bye = run(read_response(session, 1s));
    ASSERT_TRUE(bye.ok());
    EXPECT_TRUE(session.closed);
    EXPECT_FALSE(session.busy);
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

}  // namespace
}  // namespace tw::test
