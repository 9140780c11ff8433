// The mailbox and message commands against the scripted fake server, for
// what a real server does not do on demand: refusals, odd codes, IMAP4rev2,
// silence.

#include "imap/mailbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imap/fetch.hpp"
#include "imap/imap_fixture.hpp"
#include "support/fake_server.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Capabilities = std::set<std::string, std::less<>>;

// Builds an expected error. Leaving out the detail means that the error must carry none, as for a
// timeout.
CommandError err(ErrorCode code, std::optional<std::string> detail = std::nullopt) { return {code, detail}; }

// Adds nothing to ImapTest; it gives these tests a suite name of their own and is the base of
// FlagCommands.
class MailboxCommands : public ImapTest {};

TEST_F(MailboxCommands, SelectReadsTheCountsOfTheExchange) {
  struct Case {
    const char* name;
    std::string mailbox;
    std::string script;
    SelectedMailbox expected;
  };
  // In the scripts, C: lines are what the client must send and S: lines what the server answers. A
  // count that is never announced, or whose number cannot be read, stays 0. In the third case
  // 4294967296 needs 33 bits and 12x is no number, so UIDVALIDITY remains 0, while "+9 more" reads
  // as 9 although its line says NO. In the second, the later EXISTS replaces 3 with 4.
  const Case cases[] = {
      {"a usual exchange", "Inbox",
       "C: c1 SELECT INBOX\nS: * FLAGS (\\Seen \\Deleted)\nS: * 172 EXISTS\nS: * 1 RECENT\n"
       "S: * OK [UIDVALIDITY 1700] UIDs valid\nS: * OK [UIDNEXT 4392] Predicted next UID\n"
       "S: * OK [PERMANENTFLAGS (\\Seen \\*)] Limited\nS: c1 OK [READ-WRITE] Select completed",
       {"Inbox", 172, 1700, 4392}},
      {"codes in lower case, a code without its number, later responses win", "Archive",
       "C: c1 SELECT \"Archive\"\nS: * 3 EXISTS\nS: * OK [uidvalidity 7] x\nS: * OK [UIDNEXT] x\n"
       "S: * 4 EXISTS\nS: c1 OK done",
       {"Archive", 4, 7, 0}},
      {"numbers that are no 32-bit value, status word of no account", "Entw\xc3\xbcrfe",
       "C: c1 SELECT \"Entw&APw-rfe\"\nS: * OK [UIDVALIDITY 4294967296] x\nS: * NO [UIDNEXT +9 more] x\n"
       "S: * OK [UIDVALIDITY 12x] x\nS: c1 OK done",
       {"Entw\xc3\xbcrfe", 0, 0, 9}},
      {"nothing announced", "Junk", "C: c1 SELECT \"Junk\"\nS: c1 OK done", {"Junk", 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      // The inner block ends the session before finish() is asked, so the verdict on the script
      // comes after the client is done.
      ImapSession session = open(server);
      auto selected = run(select_folder(session, c.mailbox));
      ASSERT_TRUE(selected.ok()) << format_command_error(selected.error());
      EXPECT_EQ(*selected, c.expected);
      // The result is also kept in the session, where ensure_selected finds it later. The name is
      // stored as the caller wrote it, not in its encoded form.
      EXPECT_EQ(session.selected, c.expected);
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

TEST_F(MailboxCommands, SelectRefusalsLeaveNothingSelected) {
  struct Case {
    const char* name;
    std::string reply;
    CommandError error;
  };
  // A refusal without a known code counts as a missing folder, and its detail is the text alone.
  // UNAVAILABLE is about the server and not the folder, so it maps to unreachable, and there the
  // detail keeps the code in brackets as received.
  const Case cases[] = {
      {"no such mailbox: the text alone", "S: c1 NO [NONEXISTENT] Unknown Mailbox",
       err(ErrorCode::noFolder, "Unknown Mailbox")},
      {"no code", "S: c1 BAD what", err(ErrorCode::noFolder, "what")},
      {"UNAVAILABLE in any case maps as every refusal", "S: c1 NO [unavailable] Backend down",
       err(ErrorCode::unreachable, "[unavailable] Backend down")},
      {"the connection ends", "X", err(ErrorCode::unreachable, "connection closed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The EXISTS before the refusal checks that counts already read do not turn into a selection.
    FakeServer server({"C: c1 SELECT INBOX\nS: * 5 EXISTS\n" + c.reply});
    {
      ImapSession session = open(server);
      // An earlier selection is planted because a failed SELECT in IMAP leaves no mailbox
      // selected. If Sent were still recorded, ensure_selected could skip a SELECT that is needed.
      session.selected = SelectedMailbox{"Sent", 1, 2, 3};
      auto selected = run(select_folder(session, "INBOX"));
      ASSERT_FALSE(selected.ok());
      EXPECT_EQ(selected.error(), c.error);
      EXPECT_FALSE(session.selected.has_value());
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

TEST_F(MailboxCommands, EnsureSelectedComparesTheNameExactly) {
  // Three calls, two SELECTs: the second "Inbox" is answered from the session, while "INBOX" is
  // sent again. Both spellings are the same word on the wire, yet the stored name is compared byte
  // for byte.
  FakeServer server({"C: c1 SELECT INBOX\nS: * 2 EXISTS\nS: c1 OK done\nC: c2 SELECT INBOX\nS: c2 OK done"});
  {
    ImapSession session = open(server);
    ASSERT_TRUE(run(ensure_selected(session, "Inbox")).ok());
    ASSERT_TRUE(run(ensure_selected(session, "Inbox")).ok());
    // The tag number grows with each command sent, so 1 after two calls shows that the second sent
    // nothing.
    EXPECT_EQ(session.tag, 1u);
    ASSERT_TRUE(run(ensure_selected(session, "INBOX")).ok());
    EXPECT_EQ(session.selected->name, "INBOX");
    EXPECT_EQ(session.tag, 2u);
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

// A command function, the capabilities of its session, the exchange it must
// have and how it ends.
struct Exchange {
  const char* name;
  Capabilities capabilities;
  std::string script;
  // Empty means that the command must succeed.
  std::optional<CommandError> error;
};

class FlagCommands : public MailboxCommands {
 protected:
  // Runs one command against a scripted server. op gets the open session and returns an awaitable
  // Result<void>; whatever it refers to must live until play returns, since the command runs in
  // here. A failed ASSERT leaves play but not the test that called it.
  template <typename Op>
  void play(const Exchange& c, Op op) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      ImapSession session = open(server, c.capabilities);
      Result<void> outcome = run(op(session));
      if (c.error) {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), *c.error);
      } else {
        // The text after << is evaluated just when the check fails, so error() is not called on a
        // success.
        EXPECT_TRUE(outcome.ok()) << format_command_error(outcome.error());
      }
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
};

TEST_F(FlagCommands, StoreFlagsIsOneSilentUidStore) {
  // Unsorted and with 4 twice, so that the scripts also prove the set is built as 3:5,9.
  const std::vector<std::uint32_t> uids = {9, 4, 3, 5, 4};
  const Exchange adding{"add", {}, "C: c1 UID STORE 3:5,9 +FLAGS.SILENT (\\Seen)\nS: * 3 FETCH (FLAGS (\\Seen))\nS: c1 OK", {}};
  play(adding, [&](ImapSession& s) { return store_flags(s, uids, "\\Seen", true); });
  const Exchange removing{"remove", {}, "C: c1 UID STORE 3:5,9 -FLAGS.SILENT (\\Flagged)\nS: c1 OK", {}};
  play(removing, [&](ImapSession& s) { return store_flags(s, uids, "\\Flagged", false); });
  const Exchange refused{"refused", {}, "C: c1 UID STORE 3:5,9 +FLAGS.SILENT (\\Seen)\nS: c1 NO [CANNOT] read-only",
                         err(ErrorCode::unknown, "[CANNOT] read-only")};
  play(refused, [&](ImapSession& s) { return store_flags(s, uids, "\\Seen", true); });
  // An empty UID set cannot be written in IMAP, so the command has to succeed without sending. The
  // script is empty and expects no line.
  const Exchange none{"no UIDs: nothing sent", {}, "", {}};
  const std::vector<std::uint32_t> no_uids;
  play(none, [&](ImapSession& s) { return store_flags(s, no_uids, "\\Seen", true); });
}

TEST_F(FlagCommands, DeleteUidsExpungesOnlyTheChosenMessages) {
  const std::vector<std::uint32_t> uids = {6, 4};
  // Marking the messages is the first step whichever way they are expunged. It uses tag c1, so the
  // scripts that append to it go on at c2.
  const std::string store = "C: c1 UID STORE 4,6 +FLAGS.SILENT (\\Deleted)\nS: c1 OK\n";
  // With UIDPLUS or IMAP4REV2, UID EXPUNGE names its targets. Without them, plain EXPUNGE removes
  // every message marked \Deleted, so the marked ones are searched first and the others unmarked:
  // 2 4 6 9 10 without the chosen 4 and 6 leaves 2,9:10. Those get the mark back afterwards, even
  // if EXPUNGE was refused, and the refusal is what is reported. If the search or the unmarking
  // fails, EXPUNGE must not go out, as it could remove messages nobody chose here.
  const Exchange cases[] = {
      {"no UIDs: nothing sent", {"UIDPLUS"}, "", {}},
      {"UIDPLUS", {"UIDPLUS"}, store + "C: c2 UID EXPUNGE 4,6\nS: * 2 EXPUNGE\nS: * 3 EXPUNGE\nS: c2 OK", {}},
      {"IMAP4rev2", {"IMAP4REV2"}, store + "C: c2 UID EXPUNGE 4,6\nS: c2 OK", {}},
      {"the store fails: nothing is expunged", {"UIDPLUS"},
       "C: c1 UID STORE 4,6 +FLAGS.SILENT (\\Deleted)\nS: c1 NO [OVERQUOTA] full",
       err(ErrorCode::tooLarge, "[OVERQUOTA] full")},
      {"plain EXPUNGE when only the chosen ones are marked", {},
       store + "C: c2 UID SEARCH DELETED\nS: * SEARCH 6 4\nS: c2 OK\nC: c3 EXPUNGE\nS: c3 OK", {}},
      {"messages marked by someone else lose the mark around the EXPUNGE", {},
       store +
           "C: c2 UID SEARCH DELETED\nS: * SEARCH 2 4 6 9 10\nS: c2 OK\n"
           "C: c3 UID STORE 2,9:10 -FLAGS.SILENT (\\Deleted)\nS: c3 OK\n"
           "C: c4 EXPUNGE\nS: * 2 EXPUNGE\nS: c4 OK\n"
           "C: c5 UID STORE 2,9:10 +FLAGS.SILENT (\\Deleted)\nS: c5 OK",
       {}},
      {"a refused EXPUNGE still gives the mark back", {},
       store +
           "C: c2 UID SEARCH DELETED\nS: * SEARCH 4 6 9\nS: c2 OK\n"
           "C: c3 UID STORE 9 -FLAGS.SILENT (\\Deleted)\nS: c3 OK\n"
           "C: c4 EXPUNGE\nS: c4 NO [EXPUNGEISSUED] later\n"
           "C: c5 UID STORE 9 +FLAGS.SILENT (\\Deleted)\nS: c5 OK",
       err(ErrorCode::unknown, "[EXPUNGEISSUED] later")},
      {"the mark cannot be given back", {},
       store +
           "C: c2 UID SEARCH DELETED\nS: * SEARCH 4 6 9\nS: c2 OK\n"
           "C: c3 UID STORE 9 -FLAGS.SILENT (\\Deleted)\nS: c3 OK\n"
           "C: c4 EXPUNGE\nS: c4 OK\n"
           "C: c5 UID STORE 9 +FLAGS.SILENT (\\Deleted)\nS: c5 NO no",
       err(ErrorCode::unknown, "no")},
      {"the search fails: nothing is expunged", {},
       store + "C: c2 UID SEARCH DELETED\nS: c2 BAD no search", err(ErrorCode::unknown, "no search")},
      {"unmarking the others fails: nothing is expunged", {},
       store +
           "C: c2 UID SEARCH DELETED\nS: * SEARCH 4 6 9\nS: c2 OK\n"
           "C: c3 UID STORE 9 -FLAGS.SILENT (\\Deleted)\nX",
       err(ErrorCode::unreachable, "connection closed")},
  };
  for (const auto& c : cases) {
    // The case name decides which UIDs are passed, so a case that must send nothing has to begin
    // with "no UIDs". chosen lives until play has run the command, which the reference capture
    // relies on.
    const auto chosen = std::string(c.name).starts_with("no UIDs") ? std::vector<std::uint32_t>{} : uids;
    play(c, [&](ImapSession& s) { return delete_uids(s, chosen); });
  }
}

TEST_F(MailboxCommands, CheckAliveProbesWithNoop) {
  // A server that answers gets a minute; the silent one never answers, and
  // the client gives up on it after 100 ms.
  struct Case {
    const char* name;
    std::string script;
    Clock::duration limit;
    std::optional<CommandError> error;
    // After a timeout the answer to NOOP is still outstanding, so the session must stay marked
    // busy; a late reply could otherwise be taken for that of the next command. A refusal is a
    // complete answer and frees the session.
    bool busy_after;
  };
  const Case cases[] = {
      {"alive", "C: c1 NOOP\nS: * 3 EXISTS\nS: c1 OK", 60s, std::nullopt, false},
      {"refused", "C: c1 NOOP\nS: c1 NO [UNAVAILABLE] down", 60s, err(ErrorCode::unreachable, "[UNAVAILABLE] down"),
       false},
      {"no answer within the limit", "C: c1 NOOP", 100ms, err(ErrorCode::timeout), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      ImapSession session = open(server);
      auto alive = run(check_alive(session, c.limit));
      EXPECT_EQ(alive.ok(), !c.error);
      // The check above does not stop the test when it fails, so error() is read only when there
      // is one.
      if (c.error && !alive.ok()) {
        EXPECT_EQ(alive.error(), *c.error);
      }
      EXPECT_EQ(session.busy, c.busy_after);
    }
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

TEST_F(MailboxCommands, LogoutNeverFailsAndAlwaysCloses) {
  struct Case {
    const char* name;
    std::string script;
    bool busy;
    bool closed;
    Clock::duration limit = 60s;
  };
  // A refusal and a silent server both end without an error, the silent one after 100 ms. With
  // busy or closed set, the script is empty and no LOGOUT may be sent.
  const Case cases[] = {
      {"says goodbye", "C: c1 LOGOUT\nQ\nS: * BYE bye\nS: c1 OK\nX", false, false},
      {"refused", "C: c1 LOGOUT\nS: c1 BAD no", false, false},
      {"no answer within the limit", "C: c1 LOGOUT", false, false, 100ms},
      {"busy: nothing is sent", "", true, false},
      {"closed: nothing is sent", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    ImapSession session = open(server);
    // Both states are set by hand, without a command in flight or a lost connection.
    session.busy = c.busy;
    session.closed = c.closed;
    // logout yields no value, so the wrapper returns true for run to hand back. Session and limit
    // are passed as parameters, which a coroutine keeps in its own frame, whereas captures would
    // stay in the temporary lambda. logout takes the session over, so it must not be used here
    // afterwards.
    run([](ImapSession s, Clock::duration limit) -> boost::asio::awaitable<bool> {
      co_await logout(std::move(s), limit);
      co_return true;
    }(std::move(session), c.limit));
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

TEST_F(MailboxCommands, SearchNumbersSortsAndKeepsDuplicates) {
  FakeServer server({"C: c1 UID SEARCH UID 1:499\nS: * SEARCH 7 3\nS: * SEARCH 3\nS: c1 OK\n"
                     "C: c2 UID SEARCH ALL\nS: * SEARCH\nS: c2 OK\n"
                     "C: c3 UID SEARCH X\nS: c3 NO [LIMIT] too many"});
  {
    ImapSession session = open(server);
    ImapCommand first;
    first.add("UID SEARCH UID 1:499");
    auto found = run(search_numbers(session, std::move(first)));
    ASSERT_TRUE(found.ok());
    // The numbers of both SEARCH lines are merged and sorted, and the 3 that came twice stays
    // twice. Callers who need distinct UIDs have to drop repeats, as uid_set_text does.
    EXPECT_THAT(*found, ElementsAre(3u, 3u, 7u));
    ImapCommand second;
    second.add("UID SEARCH ALL");
    found = run(search_numbers(session, std::move(second)));
    ASSERT_TRUE(found.ok());
    EXPECT_THAT(*found, IsEmpty());
    ImapCommand third;
    third.add("UID SEARCH X");
    found = run(search_numbers(session, std::move(third)));
    ASSERT_FALSE(found.ok());
    // LIMIT maps to the same error as OVERQUOTA does for a store, and the detail keeps the code.
    EXPECT_EQ(found.error(), err(ErrorCode::tooLarge, "[LIMIT] too many"));
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

TEST_F(MailboxCommands, FetchBySequenceOrUidAndRefusals) {
  FakeServer server({"C: c1 FETCH 71:* (UID FLAGS)\nS: * 71 FETCH (UID 300 FLAGS (\\Seen))\n"
                     "S: * 72 FETCH (FLAGS ())\nS: * 72 FETCH (UID 301 FLAGS ())\nS: c1 OK [x] done\n"
                     "C: c2 UID FETCH 5 (UID BODY.PEEK[])\nS: c2 NO [NONEXISTENT] gone"});
  {
    ImapSession session = open(server);
    // The record list is sized from the message count, which the server
    // gives: a count past all reason must not size it.
    session.selected = SelectedMailbox{"INBOX", 0xFFFFFFFFu};
    // The last argument chooses between FETCH with sequence numbers and UID FETCH. 71:* asks for
    // everything from message 71 on; the middle response carries no UID and leaves no record, so
    // three lines give two.
    auto records = run(uid_fetch(session, "71:*", "(UID FLAGS)", false));
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].uid, 300u);
    EXPECT_EQ((*records)[0].flags, FlagSet{"\\seen"});
    EXPECT_EQ((*records)[1].uid, 301u);
    records = run(uid_fetch(session, "5", "(UID BODY.PEEK[])", true));
    ASSERT_FALSE(records.ok());
    // Here the detail keeps [NONEXISTENT], while a refused SELECT with the same code reports the
    // text alone.
    EXPECT_EQ(records.error(), err(ErrorCode::noFolder, "[NONEXISTENT] gone"));
  }
  EXPECT_THAT(server.finish(), IsEmpty());
}

}  // namespace
}  // namespace tw::test
