// The mailbox and message commands against the testbed's Dovecot, on the
// full capability profile and on the reduced one (no UIDPLUS, MOVE, LITERAL+).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imap/connect.hpp"
#include "imap/fetch.hpp"
#include "imap/imap_fixture.hpp"
#include "imap/mailbox.hpp"
#include "support/testbed.hpp"

namespace tw::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The item list of every message-list fetch of the mail engine.
constexpr std::string_view LIST_ITEMS =
    "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (DATE FROM TO CC SUBJECT "
    "MESSAGE-ID IN-REPLY-TO REFERENCES)])";

// One server setup to repeat a test on. `reduced` chooses the host in connect(), and the looping
// tests expect the same results from both, whatever commands the client has to use.
struct Profile {
  const char* name;
  bool reduced;
};
const Profile PROFILES[] = {{"full profile", false}, {"reduced profile", true}};

// Connects to a private mailbox and wraps the client's calls for the tests. connect, fetch and
// search throw when the call fails, which GoogleTest reports as a failed test: they return values,
// and ASSERT macros work just in functions returning void. A test that expects a refusal calls
// run() itself and looks at the error.
class MailboxLive : public ImapTest {
 protected:
  const Testbed& bed = Testbed::get();

  ImapSession connect(const TestbedUser& user, bool reduced) {
    ImapLogin login{reduced ? bed.reduced_host : bed.host, bed.imaps_port, Security::tls, user.name,
                    user.password};
    auto session = run(connect_with_timeout(std::move(login)));
    if (!session) throw std::runtime_error("login failed: " + format_command_error(session.error()));
    // Guards the premise of the profile loops: without this check, a reduced host that offered
    // UIDPLUS would make both rounds test the same thing.
    EXPECT_EQ(has_capability(*session, "UIDPLUS"), !reduced);
    return std::move(session).value();
  }

  // A private mailbox with `count` generated messages in INBOX.
  TestbedUser filled_user(int count) {
    TestbedUser user = bed.add_user("mbx");
    if (count > 0) bed.fill(user, "INBOX", count);
    return user;
  }

  std::vector<FetchRecord> fetch(ImapSession& session, std::string_view set, std::string_view items) {
    // The last argument true makes this a UID FETCH, so `set` holds UIDs. With false it would hold
    // message sequence numbers.
    auto records = run(uid_fetch(session, set, items, true));
    if (!records) throw std::runtime_error("fetch failed: " + format_command_error(records.error()));
    return std::move(records).value();
  }

  // Logs out and gives up the session. run() stores the result in a std::optional, which cannot
  // hold void, hence the coroutine that returns a bool. The session goes in as a parameter so that
  // the coroutine's frame owns it while logout runs.
  void drop(ImapSession session) {
    run([](ImapSession s) -> boost::asio::awaitable<bool> {
      co_await logout(std::move(s));
      co_return true;
    }(std::move(session)));
  }

  std::vector<std::uint32_t> search(ImapSession& session, std::string_view criteria) {
    ImapCommand command;
    // UID SEARCH answers with UIDs rather than sequence numbers, so the results can go straight
    // into fetch, store_flags and delete_uids.
    command.add("UID SEARCH ").add(criteria);
    auto found = run(search_numbers(session, std::move(command)));
    if (!found) throw std::runtime_error("search failed: " + format_command_error(found.error()));
    return std::move(found).value();
  }
};

TEST_F(MailboxLive, SelectGivesCountsAndRefusesUnknownFolders) {
  const TestbedUser user = filled_user(12);
  for (const auto& profile : PROFILES) {
    SCOPED_TRACE(profile.name);
    ImapSession session = connect(user, profile.reduced);

    auto inbox = run(select_folder(session, "inbox"));
    ASSERT_TRUE(inbox.ok()) << format_command_error(inbox.error());
    // The name comes back as the caller wrote it, not as the server's canonical INBOX.
    EXPECT_EQ(inbox->name, "inbox");
    EXPECT_EQ(inbox->exists, 12u);
    EXPECT_NE(inbox->uidValidity, 0u);
    // Twelve messages in a new mailbox take UIDs 1 to 12, so the next is 13.
    EXPECT_EQ(inbox->uidNext, 13u);

    auto other = run(select_folder(session, bed.non_ascii_folder));
    ASSERT_TRUE(other.ok()) << format_command_error(other.error());
    EXPECT_EQ(other->name, bed.non_ascii_folder);
    EXPECT_EQ(other->exists, 0u);
    EXPECT_NE(other->uidValidity, inbox->uidValidity);

    auto missing = run(select_folder(session, "Nowhere"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ErrorCode::noFolder);
    ASSERT_TRUE(missing.error().detail.has_value());
    // A response code in brackets before the server's text must not reach the detail.
    EXPECT_THAT(*missing.error().detail, Not(StartsWith("[")));
    EXPECT_THAT(*missing.error().detail, HasSubstr("Nowhere"));
    // A failed SELECT leaves the connection with no mailbox selected, even if one was before, so
    // the session must forget the previous folder too.
    EXPECT_FALSE(session.selected.has_value());

    // With nothing selected after the refusal, this has to select INBOX anew for the count below
    // to be there.
    ASSERT_TRUE(run(ensure_selected(session, "INBOX")).ok());
    EXPECT_EQ(session.selected->exists, 12u);
  }
}

TEST_F(MailboxLive, FetchesListItemsAndWholeMessages) {
  const TestbedUser user = filled_user(12);
  for (const auto& profile : PROFILES) {
    SCOPED_TRACE(profile.name);
    ImapSession session = connect(user, profile.reduced);
    ASSERT_TRUE(run(select_folder(session, "INBOX")).ok());

    const auto list = fetch(session, "1:*", LIST_ITEMS);
    ASSERT_EQ(list.size(), 12u);
    std::size_t seen = 0;
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      const FetchRecord& r = list[i];
      SCOPED_TRACE(r.uid);
      // Records arrive in UID order without gaps, so UID n stands at list[n - 1]. The size
      // comparison further down relies on this.
      EXPECT_EQ(r.uid, i + 1);
      EXPECT_GT(r.size, 0u);
      ASSERT_TRUE(r.internalDate.has_value());
      EXPECT_THAT(*r.internalDate, HasSubstr(" +0000"));
      ASSERT_TRUE(r.bodyStructure.has_value());
      ASSERT_TRUE(r.body.has_value());
      EXPECT_THAT(std::string(r.body->view()), HasSubstr("Message-ID: <gen."));
      // Return-Path is not among the header fields LIST_ITEMS asks for, so finding it would mean
      // that more than the chosen fields came back.
      EXPECT_THAT(std::string(r.body->view()), Not(HasSubstr("Return-Path")));
      // Flags are kept in lower case, so the lookup has to be too.
      seen += r.flags.count("\\seen");
    }
    // The generated mail must hold both read and unread messages, or the unseen check below would
    // have nothing to work on.
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, list.size());

    // The whole message is as long as its announced size and reading it
    // marks nothing seen.
    const auto unseen = search(session, "UNSEEN");
    ASSERT_THAT(unseen, Not(IsEmpty()));
    const std::string uid = std::to_string(unseen.front());
    const auto whole = fetch(session, uid, "(UID FLAGS BODY.PEEK[])");
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_TRUE(whole[0].body.has_value());
    EXPECT_EQ(whole[0].body->size(), list[unseen.front() - 1].size);
    EXPECT_THAT(std::string(whole[0].body->view()), HasSubstr("\r\n\r\n"));
    EXPECT_EQ(search(session, "UNSEEN"), unseen);

    // Here the set holds sequence numbers. Of 12 messages, 11:* covers the last two, and as
    // nothing was deleted their numbers equal their UIDs.
    auto by_number = run(uid_fetch(session, "11:*", "(UID)", false));
    ASSERT_TRUE(by_number.ok());
    ASSERT_EQ(by_number->size(), 2u);
    EXPECT_EQ((*by_number)[0].uid, 11u);
    EXPECT_EQ((*by_number)[1].uid, 12u);

    // UIDs that match no message give an empty list, not an error; fetch would throw on an error.
    EXPECT_THAT(fetch(session, "100:200", "(UID FLAGS)"), IsEmpty());
  }
}

TEST_F(MailboxLive, StoresFlagsAndSearchesThem) {
  const TestbedUser user = filled_user(8);
  ImapSession session = connect(user, false);
  ASSERT_TRUE(run(select_folder(session, "INBOX")).ok());

  // An empty UID list is accepted and reported as ok.
  ASSERT_TRUE(run(store_flags(session, {}, "\\Flagged", true)).ok());
  // Clears whatever \Flagged marks are there, so that the exact list expected below comes from the
  // next store alone.
  for (auto uid : search(session, "FLAGGED")) {
    ASSERT_TRUE(run(store_flags(session, {uid}, "\\Flagged", false)).ok());
  }
  // UID 3 is given twice and must do no harm; two flags go in one call.
  ASSERT_TRUE(run(store_flags(session, {2, 3, 3, 7}, "\\Flagged $Important", true)).ok());
  EXPECT_THAT(search(session, "FLAGGED"), ElementsAre(2u, 3u, 7u));
  ASSERT_TRUE(run(store_flags(session, {1, 2, 3, 4, 5, 6, 7, 8}, "\\Seen", false)).ok());
  EXPECT_THAT(search(session, "SEEN"), IsEmpty());

  const auto records = fetch(session, "3", "(UID FLAGS)");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0].flags, Contains("\\flagged"));
  EXPECT_THAT(records[0].flags, Contains("$important"));
  EXPECT_THAT(records[0].flags, Not(Contains("\\seen")));

  // Names with a backslash are reserved for system flags, so the server refuses one it does not
  // know, and that refusal surfaces as `unknown`.
  auto refused = run(store_flags(session, {1}, "\\Bogus", true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::unknown);
}

TEST_F(MailboxLive, DeletesOnlyTheChosenMessages) {
  for (const auto& profile : PROFILES) {
    SCOPED_TRACE(profile.name);
    // Made anew for each profile, since the test deletes messages and the expected UIDs need all
    // six at the start.
    const TestbedUser user = filled_user(6);
    ImapSession session = connect(user, profile.reduced);
    ImapSession other_client = connect(user, profile.reduced);
    ASSERT_TRUE(run(select_folder(session, "INBOX")).ok());
    ASSERT_TRUE(run(select_folder(other_client, "INBOX")).ok());
    // Another client's mark is the trap here: a plain EXPUNGE removes every message marked
    // \Deleted, so it would take UID 5 along with 2 and 3.
    ASSERT_TRUE(run(store_flags(other_client, {5}, "\\Deleted", true)).ok());

    // The UIDs are out of order on purpose to show that the caller need not sort them.
    ASSERT_TRUE(run(delete_uids(session, {3, 2})).ok());
    EXPECT_THAT(search(session, "ALL"), ElementsAre(1u, 4u, 5u, 6u));
    EXPECT_THAT(search(session, "DELETED"), ElementsAre(5u)) << "someone else's mark is kept";
    // Six messages less two: the session's own count has to follow the deletion without a new
    // SELECT.
    EXPECT_EQ(session.selected->exists, 4u);

    drop(std::move(other_client));
  }
}

TEST_F(MailboxLive, ProbeThenLogout) {
  const TestbedUser user = filled_user(0);
  ImapSession session = connect(user, false);
  // No folder has been selected on this session, so the probe has to work without one.
  EXPECT_TRUE(run(check_alive(session)).ok());
  EXPECT_FALSE(session.busy);
  drop(std::move(session));
}

}  // namespace
}  // namespace tw::test
