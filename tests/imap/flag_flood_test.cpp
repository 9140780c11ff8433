// One FETCH line of very many flags, as a broken or hostile server may send
// it when a message is opened, and single responses that are larger than
// what one command may hold without being a message body.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "imap/fetch.hpp"
#include "imap/imap_fixture.hpp"
#include "imap/session.hpp"
#include "support/fake_server.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

// A server for one connection that answers its first command with `answer`
// and the command's tagged OK in one write, then waits until the client
// goes. For answers far too large for a script. `on_command` runs once the
// command has arrived, before the answer goes.
class OneAnswerServer {
 public:
  explicit OneAnswerServer(const std::string& answer, std::function<void()> on_command = {})
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        on_command_(std::move(on_command)),
        thread_([this, &answer] { serve(answer); }) {}
  ~OneAnswerServer() {
    // Wakes an accept that never got its client.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  OneAnswerServer(const OneAnswerServer&) = delete;
  OneAnswerServer& operator=(const OneAnswerServer&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve(const std::string& answer) {
    boost::asio::ip::tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return;
    boost::asio::streambuf request;
    const std::size_t line = boost::asio::read_until(socket, request, "\r\n", ec);
    if (ec) return;
    const auto begin = boost::asio::buffers_begin(request.data());
    const std::string command(begin, begin + static_cast<std::ptrdiff_t>(line));
    const std::string done = command.substr(0, command.find(' ')) + " OK done\r\n";
    if (on_command_) on_command_();
    const std::array<boost::asio::const_buffer, 2> out = {boost::asio::buffer(answer), boost::asio::buffer(done)};
    // A client that gives up half way makes this write fail; either way
    // the connection stays open until the client closes it.
    boost::asio::write(socket, out, ec);
    std::array<char, 4096> rest;
    ec.clear();
    while (!ec) socket.read_some(boost::asio::buffer(rest), ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::function<void()> on_command_;
  std::thread thread_;
};

// "\f0" to "\f<count - 1>" in ascending or descending order, and \Seen at
// the end of the list or at its start.
std::string flag_line(std::size_t count, bool descending) {
  std::string line = "* 5 FETCH (UID 5 FLAGS (";
  line.reserve(count * 11 + 64);
  if (descending) line += "\\Seen ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) line += ' ';
    line += "\\f";
    line += std::to_string(descending ? count - 1 - i : i);
  }
  if (!descending) line += " \\Seen";
  line += "))\r\n";
  return line;
}

// The first `most` of "\f0" to "\f<count - 1>" in byte order: the numbers in
// the order of their decimal texts.
std::vector<std::string> first_keywords(std::size_t count, std::size_t most) {
  std::vector<std::string> out;
  const auto visit = [&](const auto& self, std::size_t n) -> void {
    if (out.size() == most || n >= count) return;
    out.push_back("\\f" + std::to_string(n));
    if (n == 0) return;
    for (std::size_t digit = 0; digit < 10; ++digit) self(self, n * 10 + digit);
  };
  for (std::size_t n = 0; n < 10; ++n) visit(visit, n);
  return out;
}

class FlagFlood : public ImapTest {};

// However many flags and in whichever order, the line is read in time that
// grows with its length (a quadratic read of 200,000 flags took minutes, of
// 11 million longer than the command's time limit, which it never met), and
// the record keeps \Seen and the first MAX_KEYWORDS keywords in byte order,
// whatever the order they came in.
TEST_F(FlagFlood, AFlagLineOfAnyLengthBecomesARecordWithItsFlagsBounded) {
  const std::size_t counts[] = {10'000, 100'000, 1'000'000, 11'000'000};
  for (const std::size_t count : counts) {
    const auto keywords = first_keywords(count, MAX_KEYWORDS);
    ASSERT_EQ(keywords.size(), MAX_KEYWORDS);
    FlagSet expected = {"\\seen"};
    for (const auto& keyword : keywords) expected.insert(keyword);
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (descending ? " flags descending" : " flags ascending"));
      const std::string answer = flag_line(count, descending);
      OneAnswerServer server(answer);
      {
        auto stream = run(NetStream::connect("127.0.0.1", server.port(), 5s));
        ASSERT_TRUE(stream);
        ImapSession session = session_new(std::move(stream).value(), 60s);
        auto records = run(uid_fetch(session, "5", "(UID FLAGS BODY.PEEK[])", true));
        ASSERT_TRUE(records) << format_command_error(records.error());
        ASSERT_EQ(records->size(), 1u);
        EXPECT_EQ((*records)[0].uid, 5u);
        EXPECT_EQ((*records)[0].flags, expected);
        EXPECT_FALSE(session.busy);
        EXPECT_FALSE(session.closed);
      }
    }
  }
}

// Beyond what one command may hold only a message body may go, and only by
// its literal's bytes; any other response counts as a flood does. The bound
// is 64 KiB here.
TEST_F(FlagFlood, OnlyALiteralMayTakeAResponseBeyondTheBound) {
  const auto too_much = CommandError{ErrorCode::tooLarge, "more responses than one command can hold"};
  constexpr std::size_t BOUND = 64 << 10;
  // As many long keywords as a record keeps: about 100 KB as texts, from a
  // line of 45 KB.
  std::string keywords;
  for (std::size_t i = 0; i < MAX_KEYWORDS; ++i) {
    keywords += (i ? " $" : "$") + std::string(40, 'k') + std::to_string(1000 + i);
  }
  const std::string body(100'000, 'b');
  // SEARCH lines whose numbers take `share` of the bound as values, one
  // number a value.
  const auto search_taking = [](std::size_t share) {
    std::string line = "S: * SEARCH";
    for (std::size_t i = 0; i < share / (sizeof(ImapValue) + 7); ++i) line += " " + std::to_string(100000 + i);
    return line + "\n";
  };
  enum Kind { fetch, collect };
  struct Case {
    const char* name;
    Kind kind;
    std::string script;
    std::optional<CommandError> failure;
  };
  const std::string ask = "C: c1 UID FETCH 5 (UID FLAGS BODY.PEEK[])\n";
  const Case cases[] = {
      {"a record whose keywords alone take more than the bound", fetch,
       ask + raw_step("* 5 FETCH (UID 5 FLAGS (" + keywords + "))\r\nc1 OK done\r\n") + "\n", too_much},
      {"a flag line longer than the bound", fetch,
       ask + raw_step("* 5 FETCH (UID 5 FLAGS (" + keywords + " " + keywords + "))\r\nc1 OK done\r\n") + "\n",
       too_much},
      {"a body larger than the bound, with a few flags", fetch,
       ask + "S: * 5 FETCH (UID 5 FLAGS (\\Seen $Forwarded) BODY[] {100000}\n" + raw_step(body + ")\r\n") +
           "\nS: c1 OK done\n",
       std::nullopt},
      // Alone the second would fit; beside the first it goes past the bound.
      {"values that fit the bound alone but not beside what is held", collect,
       "C: c1 NOOP\n" + search_taking(BOUND * 7 / 64) + search_taking(BOUND * 61 / 64) + "S: c1 OK done\n",
       too_much},
      {"values that fit beside what is held", collect,
       "C: c1 NOOP\n" + search_taking(BOUND * 7 / 64) + search_taking(BOUND * 48 / 64) + "S: c1 OK done\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      ImapSession session = open(server, {}, 10s);
      session.commandHeldLimit = BOUND;
      std::optional<CommandError> failure;
      if (c.kind == fetch) {
        auto records = run(uid_fetch(session, "5", "(UID FLAGS BODY.PEEK[])", true));
        if (records) {
          ASSERT_EQ(records->size(), 1u);
          EXPECT_EQ((*records)[0].body, ImapBytes(body));
          EXPECT_EQ((*records)[0].flags, (FlagSet{"\\seen", "$forwarded"}));
        } else {
          failure = records.error();
        }
      } else {
        ImapCommand command{{}, "NOOP"};
        ImapOutcome outcome = run(run_command(session, std::move(command)));
        if (outcome) {
          EXPECT_EQ(outcome.value().responses.size(), 2u);
        } else {
          failure = *outcome.failure().error();
        }
      }
      EXPECT_EQ(failure, c.failure);
      EXPECT_EQ(session.closed, c.failure.has_value());
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

// A FETCH response given up at the command's deadline while it was parsed
// ends the command as its time limit does.
TEST_F(FlagFlood, AParseThatMeetsTheDeadlineEndsTheCommand) {
  FakeServer server({"C: c1 UID FETCH 5 (UID FLAGS)\n" +
                     raw_step("* 5 FETCH (UID 5 FLAGS (\\Seen))\r\n* 6 FETCH (UID 6 FLAGS ())\r\nc1 OK done\r\n") +
                     "\n"});
  {
    ImapSession session = open(server, {}, 10s);
    int handed = 0;
    FetchSink late = [&handed](std::string&) {
      ++handed;
      return HeldMemory{.late = true};
    };
    ImapCommand command{{}, "UID FETCH 5 (UID FLAGS)"};
    ImapOutcome outcome =
        run(run_command_streaming(session, std::move(command), [](ImapResponse&&) {}, std::move(late)));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure(), ImapFailure(CommandError{ErrorCode::timeout, "command time limit reached"}));
    EXPECT_EQ(handed, 1);
    EXPECT_TRUE(session.closed);
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

// The time as the test sets it, for ImapSession::parseClock.
std::atomic<Clock::rep> test_time{0};
Clock::time_point test_clock() { return Clock::time_point(Clock::duration(test_time.load())); }

// A FETCH whose parse runs past the command's time limit ends the command
// with `timeout` through uid_fetch, the session closed, rather than with the
// record dropped and the command answered ok. The parse's clock stands
// still until the server has the command, and then stands past the limit;
// the command's own waits keep the steady clock and the default limit of
// ten minutes, which they never reach.
TEST_F(FlagFlood, AFetchWhoseParsePassesTheCommandLimitEndsInTimeout) {
  // As many flags as the parse reads before it first looks at the clock.
  std::string answer = "* 5 FETCH (UID 5 FLAGS (\\Seen";
  for (std::size_t i = 1; i < FlagSet::Builder::DEADLINE_STEP; ++i) answer += " $k" + std::to_string(i);
  answer += "))\r\n";
  test_time = 0;
  OneAnswerServer server(answer, [] { test_time = (IMAP_COMMAND_LIMIT + 1s).count(); });
  {
    auto stream = run(NetStream::connect("127.0.0.1", server.port(), 5s));
    ASSERT_TRUE(stream);
    ImapSession session = session_new(std::move(stream).value(), 60s);
    session.parseClock = &test_clock;
    auto records = run(uid_fetch(session, "5", "(UID FLAGS)", true));
    ASSERT_FALSE(records) << records->size() << " records";
    EXPECT_EQ(records.error(), (CommandError{ErrorCode::timeout, "command time limit reached"}));
    EXPECT_TRUE(session.closed);
  }
}

}  // namespace
}  // namespace tw::test
