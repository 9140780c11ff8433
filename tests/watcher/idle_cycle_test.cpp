// The IDLE exchange against scripted servers, and the back-off rule.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "imap/imap_fixture.hpp"
#include "watcher/watcher.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Opens a session that already has INBOX selected, so each test can go straight to run_idle_cycle
// against a scripted server.
class IdleCycle : public ImapTest {
 protected:
  WatcherLimits limits() {
    WatcherLimits l;
    l.idle_cycle = 10s;
    l.idle_read = 2s;
    l.done_read = 2s;
    return l;
  }

  ImapSession open_inbox(const FakeServer& server) {
    auto session = open(server, {"IMAP4REV1", "IDLE"});
    // The mailbox starts with 3 messages, and the expected counts in the tests follow from that
    // number.
    session.selected = SelectedMailbox{"INBOX", 3, 1, 500};
    return session;
  }
};

TEST_F(IdleCycle, EndsWithTheChangeItSaw) {
  struct Case {
    const char* name;
    std::string script;
    bool changed;
    std::uint32_t exists;
  };
  // From 3 messages, "* 4 EXISTS" sets 4, one EXPUNGE leaves 2, and a FETCH of flags counts as a
  // change but keeps 3. In the fourth case the 6 reported after DONE replaces the earlier 5.
  const Case cases[] = {
      {"data in the same packet as the continuation",
       "C: c1 IDLE\nR: + idling\\r\\n* 4 EXISTS\\r\\n\nC: DONE\nS: c1 OK done", true, 4},
      {"expunge only", "C: c1 IDLE\nS: + idling\nW: 20\nS: * 2 EXPUNGE\nC: DONE\nS: c1 OK done", true, 2},
      {"a change before the continuation goes straight to DONE",
       "C: c1 IDLE\nS: * 1 FETCH (FLAGS (\\Seen))\nS: + idling\nC: DONE\nS: c1 OK done", true, 3},
      {"a change reported after DONE counts",
       "C: c1 IDLE\nS: + idling\nW: 20\nS: * OK still here\nW: 20\nS: * 5 EXISTS\n"
       "C: DONE\nS: * 6 EXISTS\nS: c1 OK done",
       true, 6},
      {"a refused DONE still ends the cycle",
       "C: c1 IDLE\nS: + idling\nS: * 4 EXISTS\nC: DONE\nS: c1 BAD whatever", true, 4},
  };
  for (const auto& c : cases) {
    // A new server and session for each case, so the tag is c1 and the count 3 every time.
    FakeServer server({c.script});
    auto session = open_inbox(server);
    auto changed = run(run_idle_cycle(session, limits()));
    ASSERT_TRUE(changed.ok()) << c.name << ": " << format_command_error(changed.error());
    EXPECT_EQ(*changed, c.changed) << c.name;
    EXPECT_EQ(session.selected->exists, c.exists) << c.name;
    // The tagged reply to IDLE has been read, even when it is BAD, so the session is free for the
    // next command.
    EXPECT_FALSE(session.busy) << c.name;
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(IdleCycle, KeepAlivesNeitherEndNorProlongTheCycle) {
  FakeServer server(
      {"C: c1 IDLE\nS: + idling\nW: 30\nS: * OK still here\nW: 30\nS: * OK still here\nC: DONE\nS: c1 OK "
       "done"});
  auto session = open_inbox(server);
  auto l = limits();
  // The keep-alives come long before this limit, at about 30 and 60 ms, so the cycle has to
  // outlast both of them.
  l.idle_cycle = 300ms;
  const auto start = Clock::now();
  auto changed = run(run_idle_cycle(session, l));
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*changed);
  // The lower bound shows that a keep-alive does not end the cycle early. The upper one equals
  // idle_read, so the end came from the cycle's own limit and not from a read that ran out of
  // time.
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 2s);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST_F(IdleCycle, FailuresEndTheCycle) {
  const auto flooded = command_error_new(ErrorCode::tooLarge, "more responses than one command can hold");
  struct Case {
    const char* name;
    std::string script;
    CommandError error;
    bool busy;
    bool closed;
  };
  // A tagged NO completes the IDLE command, so the session stays open and not busy, and the error
  // carries the server's text without the [ALERT] code. In the other cases the command never gets
  // its tagged reply, so the session ends up both busy and closed.
  const Case cases[] = {
      {"IDLE answered with a tagged reply", "C: c1 IDLE\nS: c1 NO [ALERT] not now",
       command_error_new(ErrorCode::unknown, "not now"), false, false},
      {"BYE during the wait", "C: c1 IDLE\nS: + idling\nS: * BYE shutting down",
       command_error_new(ErrorCode::unreachable, "server closed the connection"), true, true},
      {"end of stream during the wait", "C: c1 IDLE\nS: + idling\nX",
       command_error_new(ErrorCode::unreachable, "connection closed"), true, true},
      // Endless floods in each phase; none of them grows the process.
      {"a flood before the continuation", "C: c1 IDLE\nF: * OK hold on", flooded, true, true},
      {"a flood of keep-alives during the wait", "C: c1 IDLE\nS: + idling\nF: * OK still here", flooded, true,
       true},
      {"a flood of changes after DONE", "C: c1 IDLE\nS: + idling\nS: * 4 EXISTS\nC: DONE\nF: * 4 EXISTS", flooded,
       true, true},
  };
  for (const auto& c : cases) {
    FakeServer server({c.script});
    auto session = open_inbox(server);
    // What one cycle may take in before it gives up, small for the floods.
    session.commandHeldLimit = 8192;
    // The floods have no end of their own, so this returns only because the cycle stops at the
    // limit set above. The same error is expected whether the flood comes before the continuation,
    // during the wait or after DONE.
    auto changed = run(run_idle_cycle(session, limits()));
    ASSERT_FALSE(changed.ok()) << c.name;
    EXPECT_EQ(changed.error(), c.error) << c.name << ": " << format_command_error(changed.error());
    EXPECT_EQ(session.busy, c.busy) << c.name;
    EXPECT_EQ(session.closed, c.closed) << c.name;
    // The watcher drops a failed session, which ends a flood.
    session.stream.close();
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << c.name;
  }
}

TEST(WatcherBackOff, GrowsToItsCapAndWaitsLongAfterAuthFailures) {
  const WatcherLimits limits;
  // The delay is 5 s doubled for each failure and capped at 300 s: 5 failures give 5 * 32 = 160,
  // and 6 would give 320, so the cap applies. The entry for 40 checks that a large count stays at
  // the cap, as 5 * 2^40 would not fit in 32 bits.
  const std::pair<std::uint32_t, int> growing[] = {{0, 5},   {1, 10},  {2, 20},  {3, 40},  {4, 80},
                                                   {5, 160}, {6, 300}, {7, 300}, {40, 300}};
  for (const auto& [failures, seconds] : growing) {
    EXPECT_EQ(backoff_delay(limits, ErrorCode::unreachable, failures), std::chrono::seconds(seconds))
        << failures;
  }
  // These two codes wait half an hour from the first failure on, and the count has no effect.
  for (auto code : {ErrorCode::auth, ErrorCode::storage}) {
    EXPECT_EQ(backoff_delay(limits, code, 0), std::chrono::seconds(1800));
    EXPECT_EQ(backoff_delay(limits, code, 9), std::chrono::seconds(1800));
  }
  // Other codes follow the doubling series above, so one failure gives 10 s whichever of them it
  // was.
  for (auto code : {ErrorCode::timeout, ErrorCode::tls, ErrorCode::noFolder, ErrorCode::unknown}) {
    EXPECT_EQ(backoff_delay(limits, code, 1), std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace tw::test
