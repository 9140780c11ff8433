/*
 * Runs the session pool against scripted IMAP servers and checks when an account's connection is
 * opened, shared, probed, replaced and logged out. The helpers use() and warm() note their steps
 * in a log, while the script fixes the commands and tags the server expects; the tests compare
 * both sides. run() takes one coroutine to its end, whereas spawn() queues several that drive()
 * then lets interleave. After a successful login the next command has tag c4, so a NOOP at c5 or
 * c6 shows exactly where a probe went out.
 */
#include "mail/session_pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/deadline.hpp"
#include "mail/folder_cache.hpp"
#include "mail/mail_fixture.hpp"
#include "mail/warm_up.hpp"
#include "support/held_clock.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SessionPoolTest : public MailTest {
 protected:
  // Takes the account's session, sends `command` on it and notes both steps.
  boost::asio::awaitable<void> use(SessionPool& pool, std::string id, std::string command,
                                   std::vector<std::string>& log) {
    // The hold lives until this coroutine ends, so the account stays taken through the whole
    // command and a second use() has to wait here.
    auto hold = co_await session_for_account(id, pool);
    if (!hold) {
      log.push_back("error " + format_command_error(hold.error()));
      co_return;
    }
    // Noted once the session is held but before the command runs: if two operations held it at
    // once, the second "sent" would land between the first one's "sent" and "ok".
    log.push_back(command + " sent");
    ImapCommand text;
    text.add(command);
    auto outcome = co_await run_command(hold->session(), std::move(text));
    log.push_back(command + (outcome ? " ok" : " failed"));
  }

  boost::asio::awaitable<void> warm(SessionPool& pool, std::string id, std::vector<std::string>& log) {
    auto warmed = co_await warm_session(id, pool);
    log.push_back(warmed ? "warmed" : "warm-up " + format_command_error(warmed.error()));
  }
};

TEST_F(SessionPoolTest, ConcurrentOperationsOfOneAccountTakeTurnsOnOneConnectionWithoutProbing) {
  // The delayed answer to c4 keeps the first operation in mid-command while the second is waiting.
  // EXPUNGE then takes c5 directly, with no NOOP between them, because the session was used a
  // moment ago.
  FakeServer server({login_script() + R"(
    C: c4 CHECK
    W: 100
    S: c4 OK first
    C: c5 EXPUNGE
    S: c5 OK second
  )"},
                    fake_tls());
  add_fake_account(server);
  SessionPool pool(credentials_, pool_limits());
  std::vector<std::string> log;
  spawn(use(pool, "a1", "CHECK", log));
  spawn(use(pool, "a1", "EXPUNGE", log));
  drive();
  EXPECT_THAT(log, ElementsAre("CHECK sent", "CHECK ok", "EXPUNGE sent", "EXPUNGE ok"));
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(SessionPoolTest, AnIdleSessionIsProbedWithNoopAndKeptWhenItAnswers) {
  FakeServer server({login_script() + R"(
    C: c4 CHECK
    S: c4 OK
    C: c5 NOOP
    S: c5 OK still here
    C: c6 CHECK
    S: c6 OK
  )"},
                    fake_tls());
  add_fake_account(server);
  PoolLimits limits = pool_limits();
  // With a reuse time of zero no idle session is recent enough, so the second use sends NOOP as c5
  // before its own CHECK as c6.
  limits.reuse = 0s;
  SessionPool pool(credentials_, limits);
  std::vector<std::string> log;
  run(use(pool, "a1", "CHECK", log));
  run(use(pool, "a1", "CHECK", log));
  EXPECT_THAT(log, ElementsAre("CHECK sent", "CHECK ok", "CHECK sent", "CHECK ok"));
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SessionPoolTest, ASessionUsedInTheLastTwentySecondsIsTrustedAndAnOlderOneProbed) {
  FakeServer server({login_script() + R"(
    C: c4 CHECK
    S: c4 OK
    C: c5 CHECK
    S: c5 OK
    C: c6 NOOP
    S: c6 OK still here
    C: c7 CHECK
    S: c7 OK
  )"},
                    fake_tls());
  add_fake_account(server);
  SessionPool pool(credentials_, pool_limits());  // the standard reuse time
  std::vector<std::string> log;
  run(use(pool, "a1", "CHECK", log));
  // Moving lastUsed back takes the place of waiting. At 18 seconds the session is under the limit
  // of twenty and c5 is the CHECK itself; at 21 it is over, so c6 is a NOOP and the CHECK becomes
  // c7.
  pool.pool_slot("a1")->session->lastUsed -= 18s;
  run(use(pool, "a1", "CHECK", log));
  pool.pool_slot("a1")->session->lastUsed -= 21s;
  run(use(pool, "a1", "CHECK", log));
  EXPECT_THAT(log, ElementsAre("CHECK sent", "CHECK ok", "CHECK sent", "CHECK ok", "CHECK sent", "CHECK ok"));
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SessionPoolTest, AConnectionTheServerClosedIsReplacedWithoutAnError) {
  // The first connection ends at the probe, without an answer to it. The pool then logs in on a
  // second connection, where the waiting CHECK is c4 again, and the log shows no error.
  FakeServer server({login_script() + "C: c4 CHECK\nS: c4 OK\nC: c5 NOOP\nX",
                     login_script() + "C: c4 CHECK\nS: c4 OK"},
                    fake_tls());
  add_fake_account(server);
  PoolLimits limits = pool_limits();
  limits.reuse = 0s;
  SessionPool pool(credentials_, limits);
  std::vector<std::string> log;
  run(use(pool, "a1", "CHECK", log));
  run(use(pool, "a1", "CHECK", log));
  EXPECT_THAT(log, ElementsAre("CHECK sent", "CHECK ok", "CHECK sent", "CHECK ok"));
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SessionPoolTest, ABusySessionIsReplacedWithoutAProbe) {
  // The operation's limit passes once the server has the command.
  HeldClock clock;
  // The first connection gives no answer to CHECK. Neither script has a NOOP, so a probe of the
  // busy session would not match.
  FakeServer server({login_script() + "C: c4 CHECK\nK: 100", login_script() + "C: c4 CHECK\nS: c4 OK"},
                    fake_tls());
  add_fake_account(server);
  SessionPool pool(credentials_, pool_limits());
  run([&]() -> boost::asio::awaitable<void> {
    auto hold = co_await session_for_account("a1", pool);
    // The ASSERT macros leave with a plain return, which a coroutine does not allow, so the check
    // is followed by a co_return.
    EXPECT_TRUE(hold.ok());
    if (!hold) co_return;
    ImapCommand command;
    command.add("CHECK");
    // The operation gives up in mid-command, as one whose task was aborted.
    auto exchange = run_command(hold->session(), std::move(command));
    auto outcome = co_await with_deadline(50ms, std::move(exchange));
    EXPECT_FALSE(outcome);
    // The answer to the abandoned CHECK could still arrive and be taken for that of a later
    // command. The busy mark has to outlast the exchange, so that the next operation finds it and
    // opens a new connection.
    EXPECT_TRUE(hold->session().busy);
  }());
  std::vector<std::string> log;
  run(use(pool, "a1", "CHECK", log));
  EXPECT_THAT(log, ElementsAre("CHECK sent", "CHECK ok"));
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SessionPoolTest, AWrongPasswordGivesAuthAndLeavesTheSlotEmpty) {
  const std::string refusal = refused_login_script();
  // One refusal for each connection: if the pool kept the first failure, the second script would
  // never be played.
  FakeServer server({refusal, refusal}, fake_tls());
  add_fake_account(server);
  SessionPool pool(credentials_, pool_limits());
  std::vector<std::string> log;
  run(use(pool, "a1", "CHECK", log));
  EXPECT_FALSE(pool.pool_slot("a1")->session);
  // The next operation tries again instead of finding a dead session.
  run(use(pool, "a1", "CHECK", log));
  EXPECT_THAT(log, ElementsAre("error Auth: Authentication failed.", "error Auth: Authentication failed."));
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SessionPoolTest, AWarmUpOpensTheSessionThatTheOperationsQueuedBehindItUse) {
  FakeServer server({login_script() + "C: c4 CHECK\nS: c4 OK"}, fake_tls());
  add_fake_account(server);
  SessionPool pool(credentials_, pool_limits());
  std::vector<std::string> log;
  // The order of the two spawns matters: the warm-up takes the slot first and the operation waits
  // behind it.
  spawn(warm(pool, "a1", log));
  spawn(use(pool, "a1", "CHECK", log));
  drive();
  EXPECT_THAT(log, ElementsAre("warmed", "CHECK sent", "CHECK ok"));
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(SessionPoolTest, ARequestThatComesWhileTheStartWarmUpConnectsWaitsForItsOutcome) {
  // The warm-up's connect is held open by a late greeting. The request is
  // queued before the warm-up's task has run at all, as a page's first
  // request can be on a busy start: it gets the warm-up's session, or its
  // failure, and never makes a login attempt of its own.
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"the warm-up logs in", "W: 300\n" + login_script() + "C: c4 CHECK\nS: c4 OK", {"CHECK sent", "CHECK ok"}},
      {"the warm-up's login is refused", "W: 300\n" + refused_login_script(),
       {"error Auth: Authentication failed."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script}, fake_tls());
    // The fixture's accounts outlast a round of this loop, so the account of the previous case,
    // which points at that case's server, goes before a1 is added again.
    accounts_.clear();
    add_fake_account(server);
    // Both caches there: the warm-up only logs in.
    FolderCache cache;
    write_folder_cache("a1", "INBOX", cache);
    write_folder_list_cache("a1", {});
    SessionPool pool(credentials_, pool_limits());
    std::vector<std::string> log;
    spawn(use(pool, "a1", "CHECK", log));
    // The request's task is already first in the queue. The warm-up can come before it only if
    // this call itself marks the account as warming, since its own task runs later.
    start_warm_up(io_.get_executor(), pool);
    drive();
    EXPECT_EQ(log, c.log);
    // In the refused case this shows that the request took the warm-up's failure: a login attempt
    // of its own would be a second connection.
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

TEST_F(SessionPoolTest, AnOperationQueuedBehindAFailedWarmUpTakesItsFailureAndTheNextOneTriesAgain) {
  const std::string refusal = refused_login_script();
  FakeServer server({refusal, refusal}, fake_tls());
  add_fake_account(server);
  SessionPool pool(credentials_, pool_limits());
  std::vector<std::string> log;
  spawn(warm(pool, "a1", log));
  // Waits for the slot while the warm-up connects: one login attempt serves both.
  spawn(use(pool, "a1", "CHECK", log));
  drive();
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_FALSE(pool.pool_slot("a1")->session);
  // No warm-up is under way now, so this use makes its own attempt and the count of connections
  // goes from one to two. The earlier failure went only to the operation that was waiting for it.
  run(use(pool, "a1", "CHECK", log));
  EXPECT_THAT(log, ElementsAre("warm-up Auth: Authentication failed.", "error Auth: Authentication failed.",
                               "error Auth: Authentication failed."));
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SessionPoolTest, AnUnknownAccountOrMissingPasswordOpensNothing) {
  FakeServer server(std::vector<std::string>{}, fake_tls());
  add_fake_account(server, "known");
  // The account stays configured and only its password goes, which separates this case from the
  // unknown account.
  static_cast<void>(credentials_.delete_secret("known"));
  SessionPool pool(credentials_, pool_limits());
  std::vector<std::string> log;
  run(use(pool, "unknown", "CHECK", log));
  run(use(pool, "known", "CHECK", log));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "error NoAccount");
  // A search back from position 0 can match only at the start, so this tests the prefix and leaves
  // the wording after it open.
  EXPECT_EQ(log[1].rfind("error Auth", 0), 0u) << log[1];
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(SessionPoolTest, DropSessionFreesTheSlotBeforeItSaysLogout) {
  // The server answers LOGOUT only once the account's next operation has
  // opened a new session and finished on it: a drop that held the slot
  // through LOGOUT would wait for it until its limit, a minute here.
  FakeServer server({login_script() + R"(
    C: c4 CHECK
    S: c4 OK
    C: c5 LOGOUT
    # The client may close once it has the BYE.
    Q
    A: next operation done
    S: * BYE bye
    S: c5 OK
  )",
                     login_script() + "C: c4 CHECK\nS: c4 OK"},
                    fake_tls());
  add_fake_account(server);
  PoolLimits limits = pool_limits();
  limits.logout = 60s;
  SessionPool pool(credentials_, limits);
  std::vector<std::string> log;
  run(use(pool, "a1", "CHECK", log));
  auto drop = [&]() -> boost::asio::awaitable<void> {
    co_await drop_session("a1", pool);
    log.push_back("dropped");
  };
  auto next = [&]() -> boost::asio::awaitable<void> {
    co_await use(pool, "a1", "CHECK", log);
    // Releases the first server's answer to LOGOUT, which its script holds back until this signal.
    server.signal("next operation done");
  };
  spawn(drop());
  spawn(next());
  drive();
  // "dropped" comes last because drop_session returns only after the LOGOUT is over, though the
  // slot was free long before: the second CHECK runs in between on a new connection.
  EXPECT_THAT(log, ElementsAre("CHECK sent", "CHECK ok", "CHECK sent", "CHECK ok", "dropped"));
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(SessionPoolTest, DropSessionOfAnEmptyOrUnknownSlotDoesNothing) {
  SessionPool pool(credentials_, pool_limits());
  run(drop_session("never-seen", pool));
  // The slot is dereferenced for an id that has no account, so pool_slot has to give an empty slot
  // here, not a null one.
  EXPECT_FALSE(pool.pool_slot("never-seen")->session);
}

TEST_F(SessionPoolTest, DropAllSessionsLogsOutEveryConfiguredAccount) {
  // Tags are counted per connection, so one script serves both servers and each sees its LOGOUT as
  // c5.
  const std::string script = login_script() + "C: c4 CHECK\nS: c4 OK\nC: c5 LOGOUT\nQ\nS: * BYE bye\nS: c5 OK";
  FakeServer first({script}, fake_tls());
  FakeServer second({script}, fake_tls());
  add_fake_account(first, "a1");
  add_fake_account(second, "a2");
  SessionPool pool(credentials_, pool_limits());
  std::vector<std::string> log;
  run(use(pool, "a1", "CHECK", log));
  run(use(pool, "a2", "CHECK", log));
  run(drop_all_sessions(pool));
  // The slots are empty and, as the finished scripts below show, each server was sent its LOGOUT:
  // the sessions were not merely forgotten.
  EXPECT_FALSE(pool.pool_slot("a1")->session);
  EXPECT_FALSE(pool.pool_slot("a2")->session);
  EXPECT_THAT(first.finish(), IsEmpty());
  EXPECT_THAT(second.finish(), IsEmpty());
}

}  // namespace
}  // namespace tw::test
