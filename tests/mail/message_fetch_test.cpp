/*
 * Runs the reading of one message, the storing of flags, header fetches and searches against a
 * scripted server, and checks both the reply and what is left in the cache files. In a script,
 * "C:" lines are what the client must send and "S:" lines what the server answers, so the exact
 * order of commands is part of each test. The login uses up tags c1 to c3, which is why scripts go
 * on at c4. Tests with a server end by expecting finish() to return nothing.
 */
#include "mail/message_fetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imap/command.hpp"
#include "mail/folder_cache.hpp"
#include "mail/mail_fixture.hpp"
#include "mail/mail_get.hpp"
#include "mail/message_search.hpp"
#include "support/record_printer.hpp"

namespace tw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Scripts are built from the same constant as the client's command, so a change to the list of
// fetched items needs no edit here.
constexpr std::string_view ITEMS = LIST_FETCH_ITEMS;

const std::string MESSAGE =
    "From: Bob <bob@example.com>\r\nTo: alice@example.test\r\nSubject: Hello\r\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m1@example.com>\r\n\r\nHi there\r\n";

// A FETCH response carrying the whole message as a literal.
std::string body_fetch(std::uint32_t uid, const std::string& flags) {
  // The number in braces counts the octets that follow its CRLF, so it is taken from MESSAGE
  // itself. The parenthesis after the message closes the FETCH list and is not part of the
  // literal.
  return raw_step("* 1 FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags + ") BODY[] {" +
                  std::to_string(MESSAGE.size()) + "}\r\n" + MESSAGE + ")\r\n");
}

// Binary mode keeps line ends untouched for a byte-for-byte comparison. A file that cannot be
// opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the whole INBOX cache with this one message, so a second call would not add to the
// first.
void cache_summary(std::uint32_t uid, bool seen, bool flagged) {
  MessageSummary s;
  s.accountId = "a1";
  s.folder = "INBOX";
  s.uid = uid;
  s.seen = seen;
  s.flagged = flagged;
  FolderCache cache{.uidValidity = 7, .highestUid = uid, .messages = {s}, .total = 1};
  write_folder_cache("a1", "INBOX", cache);
}

class MessageFetchTest : public MailTest {
 protected:
  // Built on first use and then kept, so several calls in one test share sessions and the command
  // tags keep counting up.
  SessionPool& pool() {
    if (!pool_) pool_.emplace(credentials_, pool_limits());
    return *pool_;
  }
  std::optional<SessionPool> pool_;
};

// A stored body together with a summary already marked seen leaves neither a fetch nor a flag
// change to send, so no connection is opened. The body says not flagged and the summary says
// flagged, to show which of the two the reply follows.
TEST_F(MessageFetchTest, MailGetOfACachedSeenMessageSendsNothing) {
  FakeServer server(std::vector<std::string>{}, fake_tls());
  add_fake_account(server);
  cache_summary(5, true, true);
  MessageDetail stored;
  stored.accountId = "a1";
  stored.folder = "INBOX";
  stored.uid = 5;
  stored.subject = "from the cache";
  stored.flagged = false;
  write_body_cache(stored);
  auto detail = run(mail_get(MessageRef{"a1", "INBOX", 5}, pool()));
  ASSERT_TRUE(detail.ok()) << format_command_error(detail.error());
  EXPECT_EQ(detail->subject, "from the cache");
  // The summary is the fresher one for flagged.
  EXPECT_TRUE(detail->flagged);
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_EQ(server.connections(), 0u);
}

// BODY.PEEK[] does not set \Seen on the server, so a separate STORE follows the fetch. The server
// reports \Flagged while the cached summary does not: the reply follows the summary, but the body
// cache keeps what the server sent. The summary in the folder cache becomes seen as well.
TEST_F(MessageFetchTest, MailGetFetchesWithPeekCachesTheBodyAndMarksSeen) {
  FakeServer server({login_script() + "C: c4 SELECT INBOX\nS: * 1 EXISTS\nS: c4 OK\nC: c5 UID FETCH 5 (UID FLAGS INTERNALDATE BODY.PEEK[])\n" +
                     body_fetch(5, "\\Flagged") + "\nS: c5 OK\nC: c6 UID STORE 5 +FLAGS.SILENT (\\Seen)\nS: c6 OK"},
                    fake_tls());
  add_fake_account(server);
  cache_summary(5, false, false);
  auto detail = run(mail_get(MessageRef{"a1", "INBOX", 5}, pool()));
  ASSERT_TRUE(detail.ok()) << format_command_error(detail.error());
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_EQ(detail->subject, "Hello");
  EXPECT_FALSE(detail->flagged);
  auto cached = read_body_cache("a1", "INBOX", 5);
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->flagged);
  EXPECT_TRUE(read_folder_cache("a1", "INBOX")->messages[0].seen);
}

// The STORE goes out although the fetched flags already hold \Seen, because no cached summary says
// so. The server's NO does not turn the fetched message into an error, and no folder cache file is
// created just to record the flag.
TEST_F(MessageFetchTest, MailGetWithoutACachedSummaryAlwaysStoresSeenAndIgnoresItsFailure) {
  FakeServer server({login_script() + "C: c4 SELECT INBOX\nS: c4 OK\nC: c5 UID FETCH 5 (UID FLAGS INTERNALDATE BODY.PEEK[])\n" +
                     body_fetch(5, "\\Seen") + "\nS: c5 OK\nC: c6 UID STORE 5 +FLAGS.SILENT (\\Seen)\nS: c6 NO read-only"},
                    fake_tls());
  add_fake_account(server);
  auto detail = run(mail_get(MessageRef{"a1", "INBOX", 5}, pool()));
  ASSERT_TRUE(detail.ok()) << format_command_error(detail.error());
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(folder_cache_path("a1", "INBOX")));
}

// The server answers with UID 4 when asked for 5. A FETCH response for another message must not be
// taken for the wanted one, even though the command itself ends in OK. No STORE follows either.
TEST_F(MessageFetchTest, AMessageGoneFromTheServerIsNotFoundAndNothingIsWritten) {
  FakeServer server({login_script() + "C: c4 SELECT INBOX\nS: c4 OK\nC: c5 UID FETCH 5 (UID FLAGS INTERNALDATE BODY.PEEK[])\n"
                                      "S: * 1 FETCH (UID 4 FLAGS ())\nS: c5 OK"},
                    fake_tls());
  add_fake_account(server);
  auto detail = run(mail_get(MessageRef{"a1", "INBOX", 5}, pool()));
  ASSERT_FALSE(detail.ok());
  EXPECT_EQ(detail.error(), command_error_new(ErrorCode::unknown, "message not found"));
  EXPECT_FALSE(std::filesystem::exists(body_cache_dir("a1", "INBOX")));
  EXPECT_THAT(server.finish(), IsEmpty());
}

// The three INBOX refs 2, 1, 2 are gathered into one command with the set 1:2, although other
// folders stand between them. Archive then fails to open, so Later is never selected. INBOX was
// finished before that, so its cached message keeps the new flag even though the call as a whole
// returns an error.
TEST_F(MessageFetchTest, FlagsAreStoredFolderByFolderAndStopAtTheFirstFailure) {
  FakeServer server({login_script() + R"(
    C: c4 SELECT INBOX
    S: c4 OK
    C: c5 UID STORE 1:2 +FLAGS.SILENT (\Flagged)
    S: c5 OK
    C: c6 SELECT "Archive"
    S: c6 NO [NONEXISTENT] gone
  )"},
                    fake_tls());
  add_fake_account(server);
  cache_summary(1, false, false);
  const std::vector<MessageRef> refs{{"a1", "INBOX", 2}, {"a1", "Archive", 9}, {"a1", "INBOX", 1},
                                     {"a1", "INBOX", 2}, {"a1", "Later", 3}};
  auto stored = run(set_message_flags(refs, "\\Flagged", true, pool()));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), command_error_new(ErrorCode::noFolder, "gone"));
  EXPECT_TRUE(read_folder_cache("a1", "INBOX")->messages[0].flagged);
  EXPECT_THAT(server.finish(), IsEmpty());
}

// UID 4 is answered twice, first with \Seen and then without; the first answer wins. A range that
// matches nothing gives an empty list, not an error.
TEST_F(MessageFetchTest, HeaderFetchesComeBackNewestFirstWithoutDuplicates) {
  FakeServer server({login_script() + "C: c4 UID FETCH 1:9 " + std::string(ITEMS) + R"(
    S: * 2 FETCH (UID 4 FLAGS (\Seen))
    S: * 1 FETCH (UID 2 FLAGS ())
    S: * 3 FETCH (UID 9 FLAGS ())
    S: * 2 FETCH (UID 4 FLAGS ())
    S: c4 OK
    C: c5 UID FETCH 20:30 )" + std::string(ITEMS) + "\nS: c5 OK"},
                    fake_tls());
  add_fake_account(server);
  // The checks use EXPECT with co_return because ASSERT macros contain a plain return, which a
  // coroutine may not have. The closure is a temporary, but run() drives the coroutine to its end
  // within the same expression, so its captures stay valid.
  run([&]() -> boost::asio::awaitable<void> {
    auto hold = co_await session_for_account("a1", pool());
    EXPECT_TRUE(hold.ok());
    if (!hold) co_return;
    auto listed = co_await fetch_list_headers(hold->session(), "a1", "INBOX", "1:9", true);
    EXPECT_TRUE(listed.ok());
    if (!listed) co_return;
    std::vector<std::uint32_t> uids;
    for (const auto& m : *listed) uids.push_back(m.uid);
    EXPECT_THAT(uids, ElementsAre(9, 4, 2));
    EXPECT_TRUE((*listed)[1].seen);
    auto none = co_await fetch_list_headers(hold->session(), "a1", "INBOX", "20:30", true);
    EXPECT_TRUE(none.ok() && none->empty());
  }());
  EXPECT_THAT(server.finish(), IsEmpty());
}

// Plain ASCII is sent quoted, with quotes and backslashes escaped. Other text becomes literals:
// "Grüße" has 5 letters but 7 bytes in UTF-8, hence {7} and CHARSET. A quoted string cannot hold a
// line break, so such a query is sent as a literal of 18 counted bytes and cannot start a second
// command. Each piece ends at a literal's count, where the client has to wait for the server.
TEST(SearchCommand, QuotesOrSendsTheTrimmedQueryAsLiterals) {
  struct Case {
    const char* query;
    std::vector<std::string> wire;
  };
  const Case cases[] = {
      {"  invoice\t", {"c1 UID SEARCH OR OR FROM \"invoice\" TO \"invoice\" OR SUBJECT \"invoice\" BODY \"invoice\"\r\n"}},
      {"   ", {"c1 UID SEARCH OR OR FROM \"\" TO \"\" OR SUBJECT \"\" BODY \"\"\r\n"}},
      {R"(say "hi" \o/)",
       {R"(c1 UID SEARCH OR OR FROM "say \"hi\" \\o/" TO "say \"hi\" \\o/" OR SUBJECT "say \"hi\" \\o/" BODY "say \"hi\" \\o/")"
        "\r\n"}},
      {"Grüße",
       {"c1 UID SEARCH CHARSET UTF-8 OR OR FROM {7}\r\n", "Grüße TO {7}\r\n", "Grüße OR SUBJECT {7}\r\n",
        "Grüße BODY {7}\r\n", "Grüße\r\n"}},
      {"a\r\nc2 DELETE INBOX", {"c1 UID SEARCH OR OR FROM {18}\r\n", "a\r\nc2 DELETE INBOX TO {18}\r\n",
                                "a\r\nc2 DELETE INBOX OR SUBJECT {18}\r\n", "a\r\nc2 DELETE INBOX BODY {18}\r\n",
                                "a\r\nc2 DELETE INBOX\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(command_wire_pieces("c1", search_command(c.query), false), c.wire);
  }
}

class MessageSearchTest : public MessageFetchTest {};

// Of the hits 1 to 150 the newest hundred, 51 to 150, are fetched, while total stays 150 and
// hasMore stays false. The second search sends no SELECT because the session still has INBOX open,
// and no FETCH because nothing was found. The cached message, UID 3, is a hit too, yet the cache
// file must stay the same byte for byte.
TEST_F(MessageSearchTest, TheHundredNewestHitsAreFetchedAndAllAreCounted) {
  std::string hits;
  // Each number brings its own leading space, so the list can be appended straight to "* SEARCH".
  for (int uid = 1; uid <= 150; ++uid) hits += " " + std::to_string(uid);
  std::string fetched;
  for (int uid = 150; uid >= 51; --uid) {
    fetched += "S: * " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS ())\n";
  }
  FakeServer server({login_script() + "C: c4 SELECT INBOX\nS: c4 OK\n"
                                      "C: c5 UID SEARCH OR OR FROM \"report\" TO \"report\" OR SUBJECT \"report\" "
                                      "BODY \"report\"\nS: * SEARCH" +
                     hits + "\nS: c5 OK\nC: c6 UID FETCH 51:150 " + std::string(ITEMS) + "\n" + fetched + "S: c6 OK\n" +
                     "C: c7 UID SEARCH OR OR FROM \"nothing\" TO \"nothing\" OR SUBJECT \"nothing\" BODY "
                     "\"nothing\"\nS: * SEARCH\nS: c7 OK"},
                    fake_tls());
  add_fake_account(server);
  cache_summary(3, false, false);
  const std::string before = file_bytes(folder_cache_path("a1", "INBOX"));

  auto page = run(mail_search("a1", "INBOX", " report ", pool()));
  ASSERT_TRUE(page.ok()) << format_command_error(page.error());
  EXPECT_EQ(page->total, 150u);
  ASSERT_EQ(page->messages.size(), 100u);
  EXPECT_EQ(page->messages.front().uid, 150u);
  EXPECT_EQ(page->messages.back().uid, 51u);
  EXPECT_FALSE(page->hasMore);
  EXPECT_FALSE(page->fromCache);

  auto none = run(mail_search("a1", "INBOX", "nothing", pool()));
  ASSERT_TRUE(none.ok()) << format_command_error(none.error());
  EXPECT_EQ(*none, (MessagePage{.folder = "INBOX"}));
  EXPECT_THAT(server.finish(), IsEmpty());
  EXPECT_EQ(file_bytes(folder_cache_path("a1", "INBOX")), before);
}

}  // namespace
}  // namespace tw::test
