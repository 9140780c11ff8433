/*
 * Drives the updater and restart commands through FrameworkCommands::run_later and checks what
 * reaches their InvokeResponder. Refusals and the restart are answered during the call, so the
 * fixture's run() can return them without running its io_context. A check that reaches the network
 * answers later: one test runs the loop itself against a silent server, another uses a
 * multi-threaded runtime against a TLS feed on its own thread. The UpdaterHost passed along
 * supplies the executor, the feed settings and the restart callback.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "net/test_pki.hpp"
#include "platform/app_context.hpp"
#include "platform/framework_commands.hpp"
#include "platform/updater_host.hpp"
#include "updater/restart.hpp"

namespace tw {
namespace {

struct Answer {
  bool ok = false;
  std::string text;
};

// Holds the objects a command works on, declared in the order they depend on each other: commands
// takes context, listeners and resources, and host takes the executor of io, so each is built
// after what it uses and destroyed before it.
class UpdaterCommandsTest : public testing::Test {
 protected:
  // Runs one command; answers given at once are returned, later ones would
  // need the io_context to run.
  std::optional<Answer> run(std::string_view name, std::vector<std::string> args = {},
                            CallOrigin origin = {"main", true}) {
    const auto id = parse_framework_command(name);
    EXPECT_TRUE(id && answers_later(*id)) << name;
    // Shared with the callback, because a responder may be kept after this function has returned;
    // a late answer then still has a place to go. Still empty at the return means nothing was
    // answered during the call.
    auto answer = std::make_shared<std::optional<Answer>>();
    InvokeResponder responder(std::string(name), [answer](bool ok, std::string text) {
      *answer = Answer{ok, std::move(text)};
    });
    EXPECT_TRUE(commands.run_later(*id, args, origin, responder, host));
    return *answer;
  }

  boost::asio::io_context io;
  AppContext context = build_app_context(AssetTable{});
  EventListeners listeners;
  ResourceTable resources;
  FrameworkCommands commands{context, listeners, resources, "appimage"};
  int restarts = 0;
  UpdaterHost host{.config = {}, .executor = io.get_executor(), .emit = {}, .restart = [this] { ++restarts; }};
};

TEST_F(UpdaterCommandsTest, OnlyTheUpdaterAndTheRestartAnswerLater) {
  for (const char* name : {"updater.check", "updater.download", "updater.install", "process.restart"}) {
    EXPECT_TRUE(answers_later(*parse_framework_command(name))) << name;
  }
  for (const char* name : {"updater.download_and_install", "process.exit", "app.version", "event.listen"}) {
    EXPECT_FALSE(answers_later(*parse_framework_command(name))) << name;
  }
}

TEST_F(UpdaterCommandsTest, RefusesCallsFromElsewhereAndHandlesOfAnotherKind) {
  const auto remote = run("updater.check", {"10000"}, {"main", false});
  ASSERT_TRUE(remote);
  EXPECT_FALSE(remote->ok);
  EXPECT_EQ(remote->text, "updater.check not allowed");
  const auto other_window = run("process.restart", {}, {"settings", true});
  ASSERT_TRUE(other_window);
  EXPECT_FALSE(other_window->ok);
  EXPECT_EQ(restarts, 0);

  // A downloaded package's handle is no offer, and an offer's is no package.
  const std::uint32_t package = resources.add(std::make_shared<UpdatePackage>(UpdatePackage{"bytes"}));
  const std::uint32_t offer = resources.add(std::make_shared<UpdateOffer>(UpdateOffer{.version = "1.0.0"}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Each row breaks one rule: a zero or non-numeric limit, too many or too few arguments, a handle
  // of the wrong kind, a channel name with spaces, or an unknown handle. A pair of equal handles
  // is refused either way, since one handle cannot be both offer and package.
  const std::vector<Case> cases = {
      {"updater.check", {"0"}},
      {"updater.check", {"ten"}},
      {"updater.check", {"1", "2"}},
      {"updater.download", {std::to_string(package), "update-progress"}},
      {"updater.download", {std::to_string(offer), "bad channel name"}},
      {"updater.download", {std::to_string(offer)}},
      {"updater.install", {std::to_string(offer), std::to_string(offer)}},
      {"updater.install", {std::to_string(package), std::to_string(package)}},
      {"updater.install", {"999", std::to_string(package)}},
  };
  for (const Case& c : cases) {
    const auto answer = run(c.name, c.args);
    // The answer has to be there already: the io_context does not run in this test, so a row that
    // went on to start work would stop here.
    ASSERT_TRUE(answer) << c.name;
    EXPECT_FALSE(answer->ok) << c.name;
  }
}

// The page gives every check its own time limit; a feed that never answers
// ends the check then, whatever the connection's own limits would allow.
TEST_F(UpdaterCommandsTest, ACheckEndsAtThePagesTimeLimit) {
  boost::asio::ip::tcp::acceptor feed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket silent(io);
  // The connection is accepted and then nothing is read or written, so the client's TLS handshake
  // gets no reply.
  feed.async_accept(silent, [](boost::system::error_code) {});
  host.config.endpoint = "https://127.0.0.1:" + std::to_string(feed.local_endpoint().port()) + "/latest.json";
  host.config.current_version = "1.0.0";
  // With an hour for both connection limits, the 200 passed to the command is what can end the
  // check within this test.
  host.config.feed_limits.connect = std::chrono::hours(1);
  host.config.feed_limits.io = std::chrono::hours(1);

  auto answer = std::make_shared<std::optional<Answer>>();
  InvokeResponder responder("updater.check", [answer](bool ok, std::string text) {
    *answer = Answer{ok, std::move(text)};
  });
  ASSERT_TRUE(commands.run_later({"updater", "check"}, std::vector<std::string>{"200"}, {"main", true}, responder, host));
  // Runs the loop in slices of 100 ms and stops after the slice that brought the answer, or after
  // 300 slices, about 30 seconds.
  for (int i = 0; i < 300 && !*answer; ++i) io.run_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(*answer) << "no answer long after the limit";
  EXPECT_FALSE((*answer)->ok);
  EXPECT_EQ((*answer)->text, "the update check timed out");
}

// A release feed on 127.0.0.1 that answers every request over TLS with "no
// update" (204), on a thread of its own.
class LoopbackFeed {
 public:
  LoopbackFeed() : tls_(boost::asio::ssl::context::tls_server) {
    const auto& pki = test::test_pki();
    tls_.use_certificate_chain(boost::asio::buffer(pki.server.cert_pem));
    tls_.use_private_key(boost::asio::buffer(pki.server.key_pem), boost::asio::ssl::context::pem);
    // Queued before the thread starts, so run() finds work waiting instead of returning at once.
    boost::asio::co_spawn(io_, accept_all(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return although an accept is still pending. The join has to come before the
  // members go, since the thread uses io_ and destroying a joinable std::thread ends the process.
  ~LoopbackFeed() {
    io_.stop();
    thread_.join();
  }

  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/latest.json";
  }

 private:
  using Tls = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  boost::asio::awaitable<void> accept_all() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      // Each connection gets a coroutine of its own, so a slow one does not hold up the next
      // accept. detached drops its exception, so a failed handshake ends that connection alone.
      boost::asio::co_spawn(io_, answer(Tls(std::move(socket), tls_)), boost::asio::detached);
    }
  }

  // Owns its stream by value, because the coroutine outlives the loop turn that started it. The
  // request is read up to the blank line after its headers and not looked at.
  static boost::asio::awaitable<void> answer(Tls tls) {
    co_await tls.async_handshake(Tls::server, boost::asio::use_awaitable);
    std::string request;
    co_await boost::asio::async_read_until(tls, boost::asio::dynamic_buffer(request), "\r\n\r\n",
                                           boost::asio::use_awaitable);
    const std::string_view reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    co_await boost::asio::async_write(tls, boost::asio::buffer(reply), boost::asio::use_awaitable);
  }

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

// Update checks on the program's multi-threaded runtime, each a loopback
// connection with TLS under the page's time limit. A few at a time, round
// after round, so that idle workers pick a completion up at once while the
// worker that started a timed step is still setting it up: every check answers
// "no update", none is cut short or crashes the process.
TEST(UpdaterChecksOnTheRuntime, RoundsOfChecksAllAnswer) {
  constexpr int ROUNDS = 300;
  constexpr int CHECKS = 2;
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Answer> answers;
  LoopbackFeed feed;
  AppContext context = build_app_context(AssetTable{});
  EventListeners listeners;
  ResourceTable resources;
  FrameworkCommands commands{context, listeners, resources, "appimage"};
  // Last, so that its workers have stopped before anything they use goes.
  Runtime runtime(4);
  UpdaterHost host{.config = {}, .executor = runtime.executor(), .emit = {}, .restart = [] {}};
  host.config.endpoint = feed.url();
  host.config.current_version = "1.0.0";

  for (int round = 0; round < ROUNDS; ++round) {
    for (int i = 0; i < CHECKS; ++i) {
      // May run on a worker thread, so the mutex guards answers. The captured references stay
      // valid because runtime, declared after what they refer to, is destroyed first.
      InvokeResponder responder("updater.check", [&](bool ok, std::string text) {
        std::lock_guard lock(mutex);
        answers.push_back({ok, std::move(text)});
        answered.notify_all();
      });
      ASSERT_TRUE(commands.run_later({"updater", "check"}, std::vector<std::string>{"20000"}, {"main", true},
                                     responder, host));
    }
    std::unique_lock lock(mutex);
    // Answers add up over the rounds: 2 after the first, 4 after the second, 600 after the last.
    // The next round starts when this one is complete, so the count can be compared for equality.
    const auto expected = static_cast<std::size_t>((round + 1) * CHECKS);
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == expected; }))
        << answers.size() << " of " << expected << " checks answered";
  }
  for (const Answer& answer : answers) {
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
}

TEST_F(UpdaterCommandsTest, RestartEndsTheLoopAndMarksTheRestart) {
  const auto answer = run("process.restart");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(restart_requested());
}

}  // namespace
}  // namespace tw
