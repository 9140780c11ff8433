// The mail engine against the testbed's Dovecot: folder lists with their
// roles, and message lists, pages, opening and flags on a mailbox of
// thousands of messages changed behind the engine's back by a second session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imap/connect.hpp"
#include "imap/fetch.hpp"
#include "imap/mailbox.hpp"
#include "mail/folder_cache.hpp"
#include "mail/folders.hpp"
#include "mail/mail_fixture.hpp"
#include "mail/mail_get.hpp"
#include "mail/message_fetch.hpp"
#include "mail/message_list.hpp"
#include "mail/warm_up.hpp"
#include "support/fault_proxy.hpp"
#include "support/line_client.hpp"
#include "support/testbed.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::uint32_t> uids_of(const std::vector<MessageSummary>& messages) {
  std::vector<std::uint32_t> out;
  for (const auto& m : messages) out.push_back(m.uid);
  return out;
}

class EngineLive : public MailTest {
 protected:
  const Testbed& bed = Testbed::get();

  void SetUp() override {
    user_ = bed.add_user("eng");
    add_account("a1", bed.host, bed.imaps_port, user_.name, user_.password);
    pool_.emplace(credentials_, pool_limits());
  }

  // A session of its own, as another mail program would have.
  ImapSession other() {
    ImapLogin login{bed.host, bed.imaps_port, Security::tls, user_.name, user_.password};
    auto session = run(connect_with_timeout(std::move(login)));
    if (!session) throw std::runtime_error("login failed: " + format_command_error(session.error()));
    return std::move(session).value();
  }

  void command(ImapSession& session, ImapCommand text) {
    auto outcome = run(run_command(session, std::move(text)));
    if (!outcome) throw std::runtime_error("command failed");
  }

  void simple(ImapSession& session, std::string text) {
    ImapCommand c;
    c.add(text);
    command(session, std::move(c));
  }

  void append(ImapSession& session, std::string_view folder, int n) {
    const std::string message = "From: Carol <carol" + std::to_string(n) +
                                "@example.net>\r\nTo: someone@example.org\r\nSubject: Arrival " + std::to_string(n) +
                                "\r\nDate: Tue, 2 Jan 2024 10:00:00 +0000\r\nMessage-ID: <arrival." +
                                std::to_string(n) + "@example.net>\r\n\r\nJust arrived.\r\n";
    ImapCommand c;
    c.add("APPEND ");
    mailbox_argument(c, folder);
    c.add(" ");
    quote_string(c, message);
    command(session, std::move(c));
  }

  FlagSet server_flags(ImapSession& session, std::string_view folder, std::uint32_t uid) {
    auto selected = run(ensure_selected(session, folder));
    if (!selected) throw std::runtime_error("select failed");
    auto records = run(uid_fetch(session, std::to_string(uid), "(UID FLAGS)", true));
    if (!records || records->empty()) throw std::runtime_error("no such message");
    return records->front().flags;
  }

  Result<MessagePage> list(std::string folder, std::optional<ListOptions> opts = std::nullopt) {
    return run(mail_list("a1", std::move(folder), opts, *pool_));
  }

  // A message of about `size` bytes appended to the folder by another client;
  // returns its UID (the folder's newest).
  std::uint32_t append_large(std::string_view folder, std::size_t size) {
    ImapSession session = other();
    std::string message =
        "From: <big@example.net>\r\nSubject: Large\r\nMessage-ID: <large@example.net>\r\n\r\n";
    for (int line = 0; message.size() < size; ++line) message += "line " + std::to_string(line) + " of the body\r\n";
    ImapCommand c;
    c.add("APPEND ");
    mailbox_argument(c, folder);
    c.add(" ");
    quote_string(c, message);
    command(session, std::move(c));
    auto selected = run(select_folder(session, folder));
    if (!selected) throw std::runtime_error("select failed");
    return selected->uidNext - 1;
  }

  FaultProxy relay() { return FaultProxy(bed.host, bed.imap_port, TlsFiles{bed.server_cert, bed.server_key}); }

  std::uint32_t pooled_tag() {
    auto hold = run(session_for_account("a1", *pool_));
    if (!hold) throw std::runtime_error("no session");
    return hold->session().tag;
  }

  TestbedUser user_;
  std::optional<SessionPool> pool_;
};

TEST_F(EngineLive, FoldersComeInOneListingWithRolesUnseenCountsAndDecodedNames) {
  bed.fill(user_, "INBOX", 40);
  ImapSession second = other();
  auto unseen = run([&]() -> boost::asio::awaitable<Result<std::vector<std::uint32_t>>> {
    co_await select_folder(second, "INBOX");
    ImapCommand search;
    search.add("UID SEARCH UNSEEN");
    co_return co_await search_numbers(second, std::move(search));
  }());
  ASSERT_TRUE(unseen.ok());

  const std::uint32_t before = pooled_tag();
  auto folders = run(list_folders("a1", *pool_));
  ASSERT_TRUE(folders.ok()) << format_command_error(folders.error());
  // LIST-STATUS brings every count with the listing: no STATUS follows.
  EXPECT_EQ(pooled_tag(), before + 1);

  std::vector<std::string> paths;
  for (const auto& f : *folders) paths.push_back(f.path);
  ASSERT_GE(folders->size(), 6u);
  const std::vector<std::pair<std::string, SpecialUse>> roles{
      {"INBOX", SpecialUse::inbox}, {"Drafts", SpecialUse::drafts}, {"Sent", SpecialUse::sent},
      {"Archive", SpecialUse::archive}, {"Junk", SpecialUse::junk}, {"Trash", SpecialUse::trash}};
  for (std::size_t i = 0; i < roles.size(); ++i) {
    EXPECT_EQ((*folders)[i].path, roles[i].first);
    EXPECT_EQ((*folders)[i].specialUse, roles[i].second);
  }
  EXPECT_EQ((*folders)[0].unseen, unseen->size());
  EXPECT_THAT(paths, Contains(bed.non_ascii_folder));
  EXPECT_EQ(read_folder_list_cache("a1"), *folders);
}

// Dovecot answers STATUS, and the counts of LIST-STATUS, for the mailbox a
// session has selected from that session's view as of its last sync; the
// pooled session keeps the listed folder selected between operations.
TEST_F(EngineLive, AFolderListOnASessionWithTheInboxSelectedCountsMailDeliveredSince) {
  bed.fill(user_, "INBOX", 5);
  auto shown = list("INBOX");
  ASSERT_TRUE(shown.ok()) << format_command_error(shown.error());
  {
    auto hold = run(session_for_account("a1", *pool_));
    ASSERT_TRUE(hold.ok());
    ASSERT_TRUE(hold->session().selected);
    ASSERT_EQ(hold->session().selected->name, "INBOX");
  }
  auto listed_unseen = [&]() -> std::uint32_t {
    auto folders = run(list_folders("a1", *pool_));
    if (!folders) throw std::runtime_error("listing failed: " + format_command_error(folders.error()));
    return folders->front().unseen;
  };
  ImapSession second = other();
  auto server_unseen = [&]() -> std::uint32_t {
    ImapCommand status;
    status.add("STATUS INBOX (UNSEEN)");
    auto outcome = run(run_command(second, std::move(status)));
    if (!outcome) throw std::runtime_error("STATUS failed");
    for (const auto& response : outcome.value().responses) {
      const auto* data = response.data();
      if (data != nullptr && data->name == "STATUS" && data->vals.size() >= 2) {
        if (auto unseen = unseen_from_status(data->vals[1])) return *unseen;
      }
    }
    throw std::runtime_error("no STATUS response");
  };
  const std::uint32_t before = server_unseen();
  ASSERT_EQ(listed_unseen(), before);

  for (int i = 1; i <= 2; ++i) {
    bed.deliver(user_, "arrival" + std::to_string(i));
    ASSERT_EQ(server_unseen(), before + i);
    EXPECT_EQ(listed_unseen(), before + i) << "after delivery " << i;
  }
}

TEST_F(EngineLive, TheStartWarmUpFillsWhatIsNotCachedAndOtherwiseOnlyLogsIn) {
  bed.fill(user_, "INBOX", 120);
  run(warm_up_account("a1", *pool_));
  // The page's stored pass finds what its fresh pass would have fetched.
  const MessagePage stored = cached_page("a1", "INBOX");
  EXPECT_EQ(stored.messages.size(), 50u);
  EXPECT_EQ(stored.total, 120u);
  EXPECT_TRUE(stored.hasMore);
  EXPECT_GE(read_folder_list_cache("a1").size(), 6u);
  // The page's refresh comes on the same connection, with no login of its own.
  const std::uint32_t filled = pooled_tag();
  ASSERT_TRUE(list("INBOX").ok());
  EXPECT_EQ(pooled_tag(), filled + 2);  // SELECT and the flags

  // A start with both caches: a login and nothing else.
  run(drop_session("a1", *pool_));
  const auto written = std::filesystem::last_write_time(folder_cache_path("a1", "INBOX"));
  const auto listed = std::filesystem::last_write_time(folder_list_path("a1"));
  run(warm_up_account("a1", *pool_));
  ASSERT_TRUE(pool_->pool_slot("a1")->session);
  const std::uint32_t logged_in = pool_->pool_slot("a1")->session->tag;
  EXPECT_EQ(pooled_tag(), logged_in);
  EXPECT_EQ(std::filesystem::last_write_time(folder_cache_path("a1", "INBOX")), written);
  EXPECT_EQ(std::filesystem::last_write_time(folder_list_path("a1")), listed);
}

TEST_F(EngineLive, TheStartWarmUpFillsEachMissingCacheWhenTheOtherIsThere) {
  bed.fill(user_, "INBOX", 60);
  run(warm_up_account("a1", *pool_));
  const std::filesystem::path inbox = folder_cache_path("a1", "INBOX");
  const std::filesystem::path folders = folder_list_path("a1");
  struct Case {
    const char* name;
    std::filesystem::path missing;
    std::filesystem::path kept;
  };
  const Case cases[] = {
      {"no INBOX cache beside a folder list", inbox, folders},
      {"no folder list beside an INBOX cache", folders, inbox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(drop_session("a1", *pool_));
    std::filesystem::remove(c.missing);
    const auto kept = std::filesystem::last_write_time(c.kept);
    run(warm_up_account("a1", *pool_));
    EXPECT_EQ(std::filesystem::last_write_time(c.kept), kept);
    EXPECT_EQ(cached_page("a1", "INBOX").messages.size(), 50u);
    EXPECT_GE(read_folder_list_cache("a1").size(), 6u);
  }
}

TEST_F(EngineLive, ListsFollowExpungesArrivalsAndFlagChangesOfAnotherClient) {
  bed.fill(user_, "INBOX", 3000);
  auto first = list("INBOX");
  ASSERT_TRUE(first.ok()) << format_command_error(first.error());
  EXPECT_EQ(first->total, 3000u);
  EXPECT_TRUE(first->hasMore);
  ASSERT_EQ(first->messages.size(), 50u);
  EXPECT_EQ(first->messages.front().uid, 3000u);
  EXPECT_EQ(first->messages.back().uid, 2951u);

  ImapSession second = other();
  run(select_folder(second, "INBOX")).value();
  ASSERT_TRUE(run(delete_uids(second, {2990, 2995})).ok());
  ASSERT_TRUE(run(store_flags(second, {2980}, "\\Flagged \\Answered", true)).ok());
  ASSERT_TRUE(run(store_flags(second, {2981}, "\\Seen", false)).ok());
  ASSERT_TRUE(run(store_flags(second, {2982}, "\\Seen", true)).ok());
  append(second, "INBOX", 1);
  append(second, "INBOX", 2);

  auto refreshed = list("INBOX");
  ASSERT_TRUE(refreshed.ok()) << format_command_error(refreshed.error());
  EXPECT_EQ(refreshed->total, 3000u);
  ASSERT_EQ(refreshed->messages.size(), 50u);
  EXPECT_EQ(refreshed->messages[0].uid, 3002u);
  EXPECT_EQ(refreshed->messages[0].subject, "Arrival 2");
  EXPECT_EQ(refreshed->messages[1].uid, 3001u);
  auto uids = uids_of(refreshed->messages);
  EXPECT_EQ(std::count(uids.begin(), uids.end(), 2990u) + std::count(uids.begin(), uids.end(), 2995u), 0);
  auto find = [&](std::uint32_t uid) {
    return *std::find_if(refreshed->messages.begin(), refreshed->messages.end(),
                         [uid](const MessageSummary& m) { return m.uid == uid; });
  };
  EXPECT_TRUE(find(2980).flagged);
  EXPECT_TRUE(find(2980).answered);
  EXPECT_FALSE(find(2981).seen);
  EXPECT_TRUE(find(2982).seen);
  EXPECT_EQ(read_folder_cache("a1", "INBOX")->highestUid, 3002u);

  // Older pages until the cap: each brings the next 50 below the oldest.
  MessagePage page = std::move(refreshed).value();
  for (int i = 0; i < 45 && page.messages.size() < 2000; ++i) {
    const std::uint32_t oldest = page.messages.back().uid;
    auto older = list("INBOX", ListOptions{.before = oldest});
    ASSERT_TRUE(older.ok()) << format_command_error(older.error());
    EXPECT_EQ(older->messages.back().uid + 50, oldest);
    page = std::move(older).value();
  }
  ASSERT_EQ(page.messages.size(), 2000u);
  EXPECT_TRUE(page.hasMore);
  auto once_more = list("INBOX", ListOptions{.before = page.messages.back().uid});
  ASSERT_TRUE(once_more.ok());
  EXPECT_EQ(once_more->messages.size(), 2000u);
  EXPECT_EQ(once_more->messages.front().uid, 3002u);
  EXPECT_TRUE(once_more->hasMore);
}

TEST_F(EngineLive, OpeningPeeksAndMarksSeenOnlyByTheExplicitStore) {
  bed.fill(user_, "INBOX", 5);
  ImapSession second = other();
  run(select_folder(second, "INBOX")).value();
  ASSERT_TRUE(run(store_flags(second, {1, 2, 3, 4, 5}, "\\Seen", false)).ok());
  auto page = list("INBOX");
  ASSERT_TRUE(page.ok());

  auto fetched = run(fetch_message(MessageRef{"a1", "INBOX", 4}, *pool_));
  ASSERT_TRUE(fetched.ok()) << format_command_error(fetched.error());
  EXPECT_FALSE(fetched->raw.empty());
  EXPECT_FALSE(server_flags(second, "INBOX", 4).contains("\\seen"));

  auto detail = run(mail_get(MessageRef{"a1", "INBOX", 5}, *pool_));
  ASSERT_TRUE(detail.ok()) << format_command_error(detail.error());
  EXPECT_TRUE(server_flags(second, "INBOX", 5).contains("\\seen"));
  EXPECT_TRUE(read_body_cache("a1", "INBOX", 5));
  EXPECT_TRUE(read_folder_cache("a1", "INBOX")->messages.front().seen);
}

TEST_F(EngineLive, ARecreatedFolderDropsTheBodiesOfItsOldUids) {
  ImapSession second = other();
  simple(second, "CREATE Projects");
  append(second, "Projects", 1);
  append(second, "Projects", 2);
  auto page = list("Projects");
  ASSERT_TRUE(page.ok()) << format_command_error(page.error());
  ASSERT_EQ(page->messages.size(), 2u);
  auto opened = run(mail_get(MessageRef{"a1", "Projects", 1}, *pool_));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->subject, "Arrival 1");
  const std::uint32_t old_validity = read_folder_cache("a1", "Projects")->uidValidity;

  // The pooled session must not keep the old folder selected.
  run(drop_session("a1", *pool_));
  simple(second, "DELETE Projects");
  simple(second, "CREATE Projects");
  append(second, "Projects", 3);
  auto fresh = list("Projects");
  ASSERT_TRUE(fresh.ok()) << format_command_error(fresh.error());
  ASSERT_NE(read_folder_cache("a1", "Projects")->uidValidity, old_validity);
  EXPECT_THAT(uids_of(fresh->messages), ElementsAre(1));
  EXPECT_EQ(fresh->messages[0].subject, "Arrival 3");
  EXPECT_FALSE(read_body_cache("a1", "Projects", 1));
  auto reopened = run(mail_get(MessageRef{"a1", "Projects", 1}, *pool_));
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened->subject, "Arrival 3");
}

TEST_F(EngineLive, MessagesWithoutAHeaderBlockOrItsEndOpenWithTheirText) {
  ImapSession second = other();
  for (const std::string message : {"Just a note, no header at all\r\nsecond line\r\n",
                                    "From: Dan <dan@example.net>\r\nSubject: No gap\r\nThe body starts here\r\n"}) {
    ImapCommand c;
    c.add("APPEND INBOX ");
    quote_string(c, message);
    command(second, std::move(c));
  }
  auto page = list("INBOX");
  ASSERT_TRUE(page.ok()) << format_command_error(page.error());
  ASSERT_EQ(page->messages.size(), 2u);
  EXPECT_EQ(page->messages[0].subject, "No gap");
  EXPECT_EQ(page->messages[1].subject, "");

  auto bare = run(mail_get(MessageRef{"a1", "INBOX", 1}, *pool_));
  ASSERT_TRUE(bare.ok()) << format_command_error(bare.error());
  EXPECT_EQ(bare->text, "Just a note, no header at all\nsecond line\n");
  auto no_gap = run(mail_get(MessageRef{"a1", "INBOX", 2}, *pool_));
  ASSERT_TRUE(no_gap.ok()) << format_command_error(no_gap.error());
  EXPECT_EQ(no_gap->subject, "No gap");
  EXPECT_EQ(no_gap->text, "The body starts here\n");
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

TEST_F(EngineLive, AMessageMarkedDeletedIsNotListedAsALiveMessage) {
  bed.fill(user_, "INBOX", 5);
  ImapSession second = other();
  run(select_folder(second, "INBOX")).value();
  // The first listing fills the cache, the second updates it.
  ASSERT_TRUE(run(store_flags(second, {2}, "\\Deleted", true)).ok());
  auto filled = list("INBOX");
  ASSERT_TRUE(filled.ok()) << format_command_error(filled.error());
  EXPECT_THAT(uids_of(filled->messages), ElementsAre(5, 4, 3, 1));
  EXPECT_EQ(filled->total, 4u);
  // The marked message is not one still to be loaded either.
  EXPECT_FALSE(filled->hasMore);
  ASSERT_TRUE(run(store_flags(second, {4}, "\\Deleted", true)).ok());
  // A message that arrives marked for deletion is not a new one.
  ImapCommand marked;
  marked.add("APPEND INBOX (\\Deleted) ");
  quote_string(marked, "From: <gone@example.net>\r\nSubject: Gone\r\n"
                       "Message-ID: <gone@example.net>\r\n\r\nGone.\r\n");
  command(second, std::move(marked));
  auto updated = list("INBOX");
  ASSERT_TRUE(updated.ok()) << format_command_error(updated.error());
  EXPECT_THAT(uids_of(updated->messages), ElementsAre(5, 3, 1));
  EXPECT_EQ(updated->total, 3u);
  EXPECT_FALSE(updated->hasMore);
  EXPECT_THAT(uids_of(read_folder_cache("a1", "INBOX")->messages), ElementsAre(5, 3, 1));
  // What the cache answers until the next refresh is what the server answered.
  auto cached = list("INBOX", ListOptions{.cachedOnly = true});
  ASSERT_TRUE(cached.ok()) << format_command_error(cached.error());
  EXPECT_THAT(uids_of(cached->messages), ElementsAre(5, 3, 1));
  EXPECT_EQ(cached->total, 3u);
  // Unmarked again, the message that arrived marked is listed as new.
  ASSERT_TRUE(run(store_flags(second, {6}, "\\Deleted", false)).ok());
  auto restored = list("INBOX");
  ASSERT_TRUE(restored.ok()) << format_command_error(restored.error());
  EXPECT_THAT(uids_of(restored->messages), ElementsAre(6, 5, 3, 1));
  EXPECT_EQ(restored->total, 4u);
}

TEST_F(EngineLive, AMessageMarkedDeletedAmongTheNewestIsNotCountedByTheFirstFill) {
  bed.fill(user_, "INBOX", 55);
  ImapSession second = other();
  run(select_folder(second, "INBOX")).value();
  ASSERT_TRUE(run(store_flags(second, {55}, "\\Deleted", true)).ok());
  auto filled = list("INBOX");
  ASSERT_TRUE(filled.ok()) << format_command_error(filled.error());
  // The newest 50 by position hold the marked one: 49 are listed, 5 older ones wait.
  ASSERT_EQ(filled->messages.size(), 49u);
  EXPECT_EQ(filled->messages.front().uid, 54u);
  EXPECT_EQ(filled->messages.back().uid, 6u);
  EXPECT_EQ(filled->total, 54u);
  EXPECT_TRUE(filled->hasMore);
}

TEST_F(EngineLive, AConnectionTheServerDroppedIsNotTheNextCommandsFailure) {
  // The pooled connection is dropped while it waits for its next use (as a
  // server restart or a kick does), or as the next command reaches the
  // server, which closes it without an answer. Each kind of work that may be
  // repeated runs on a new connection and does what it was asked.
  enum class Break { while_pooled, as_sent };
  struct Case {
    const char* name;
    Break when;
    const char* cut;  // the client line the server closes at, for as_sent
  };
  const Case cases[] = {
      {"flag change after a kick", Break::while_pooled, nullptr},
      {"flag change cut as it is sent", Break::as_sent, R"(\S+ UID STORE .*)"},
      {"opening a message cut as it is sent", Break::as_sent, R"(\S+ UID FETCH 3 .*)"},
      {"listing cut as it is sent", Break::as_sent, R"(\S+ SELECT .*)"},
  };
  bed.fill(user_, "INBOX", 3);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultProxy proxy = relay();
    const std::string id = "dropped-" + std::to_string(++n);
    add_account(id, proxy.host(), proxy.port(), user_.name, user_.password);
    ASSERT_TRUE(run(mail_list(id, "INBOX", std::nullopt, *pool_)).ok());
    if (c.when == Break::while_pooled) {
      proxy.kick();
    } else {
      proxy.cut_at(c.cut, false);
    }
    ImapSession second = other();
    run(select_folder(second, "INBOX")).value();
    ASSERT_TRUE(run(store_flags(second, {3}, "\\Seen \\Flagged", false)).ok());

    const std::string name = c.name;
    if (name.starts_with("flag")) {
      auto set = run(set_message_flags({MessageRef{id, "INBOX", 3}}, "\\Flagged", true, *pool_));
      ASSERT_TRUE(set.ok()) << format_command_error(set.error());
      EXPECT_TRUE(server_flags(second, "INBOX", 3).contains("\\flagged"));
    } else if (name.starts_with("opening")) {
      auto opened = run(fetch_message(MessageRef{id, "INBOX", 3}, *pool_));
      ASSERT_TRUE(opened.ok()) << format_command_error(opened.error());
      EXPECT_FALSE(opened->raw.empty());
    } else {
      // The pooled session has INBOX selected: another folder is selected anew.
      auto listed = run(mail_list(id, "Archive", std::nullopt, *pool_));
      ASSERT_TRUE(listed.ok()) << format_command_error(listed.error());
      EXPECT_EQ(listed->total, 0u);
    }
    EXPECT_EQ(proxy.has_cut(), c.when == Break::as_sent);
    EXPECT_EQ(proxy.connections(), 2u);
  }
}

TEST_F(EngineLive, ASlowSteadyLinkOpensALargeMessageAndAStalledOneFailsAfterTheSilenceLimit) {
  // The limits scaled down 60 times: 60 s of silence is 1 s here, and the
  // link's 2 KiB every 16 ms is a steady 2 KiB/s at that scale.
  const std::uint32_t uid = append_large("INBOX", 500'000);
  FaultProxy proxy = relay();
  add_account("slow", proxy.host(), proxy.port(), user_.name, user_.password);
  PoolLimits limits = pool_limits();
  limits.imap.io = 1s;
  SessionPool slow(credentials_, limits);
  proxy.pace(2048, 16ms);

  auto opened = run(fetch_message(MessageRef{"slow", "INBOX", uid}, slow));
  ASSERT_TRUE(opened.ok()) << format_command_error(opened.error());
  EXPECT_GE(opened->raw.size(), 500'000u);

  proxy.stall_after(100'000);
  const auto started = Clock::now();
  auto stalled = run(fetch_message(MessageRef{"slow", "INBOX", uid}, slow));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), (CommandError{ErrorCode::timeout, std::nullopt}));
  EXPECT_GE(Clock::now() - started, 1s);
  // Never handed out again: the next operation opens a new connection.
  EXPECT_TRUE(slow.pool_slot("slow")->session->busy);
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// The bytes of a file encoded piece by piece in base64, each piece padded,
// as some mailers write attachments.
std::string base64_in_pieces(std::string_view bytes, std::size_t piece) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += piece) out += base64(bytes.substr(i, piece)) + "\r\n";
  return out;
}

// Encoded words written otherwise than RFC 2047 asks, as some mailers write
// them: base64 without its padding, a label with blanks around it, broken
// UTF-8. Each is read whole by the list and the reader, in the subject, the
// sender's name and the attachment's names (an encoded word, and the label
// in RFC 2231), a broken sequence one mark; and so is a text with a stray
// or cut byte, and an attachment written in padded base64 pieces.
TEST_F(EngineLive, UnpaddedAndOddlyLabelledWordsReadWholeInTheListAndTheReader) {
  std::string file;
  for (int i = 0; i < 1000; ++i) file.push_back(static_cast<char>(i * 7 % 256));
  const std::string pieces = base64_in_pieces(file, 55);
  struct Case {
    std::string word;
    std::string label;  // for the RFC 2231 name
    std::string percent_encoded;
    std::string text;
    // The message's text part, its type with charset and the reader's text.
    std::string body_type = "text/plain";
    std::string body = "See the attachments.";
    std::string body_read = "See the attachments.";
  };
  const std::vector<Case> cases = {
      {"=?utf-8?B?SGVsbG8gV29ybGQ?=", "utf-8", "Hello%20World", "Hello World"},
      {"=?utf-8?B?Q2Fmw6k?=", "utf-8", "Caf%C3%A9", "Café"},
      {"=?utf-8?B?w6k?=", "utf-8", "%C3%A9", "é"},
      {"=? shift_JIS ?B?h0CHiiCDZYNYg2c=?=", " shift_JIS ", "%87%40%87%8A%20%83%65%83%58%83%67",
       "①㈱ テスト"},
      {"=?utf-8?B?5pel5pys6Kq?=", "utf-8", "%E6%97%A5%E6%9C%AC%E8%AA", "日本�", "text/plain; charset=utf-8",
       "Grüße aus Köln\r\n-- \r\nJürgen\xA0Schmidt", "Grüße aus Köln\n-- \nJürgen�Schmidt"},
      {"=?utf-8?Q?=E6=97?= =?iso-8859-1?Q?=E9?=", "utf-8", "%E6%97%C3%A9", "�é", "text/plain; charset=utf-8",
       "Grüße, 5 \xE2\x82", "Grüße, 5 �"},
      {"=?utf-8?B?Y2Fm6Q?=", "utf-8", "caf%E9", "café", "text/html; charset=utf-8",
       "<p>Grüße\xA0" "aus Köln</p>", "<p>Grüße�aus Köln</p>"},
      {"=?utf-8?Q?a=00b?=", "utf-8", "a%00b", "a�b"},
  };
  ImapSession second = other();
  for (const auto& c : cases) {
    std::string message = "From: " + c.word + " <sender@example.net>\r\nTo: someone@example.org\r\n";
    message +=
        "Subject: " + c.word + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    message += "--b\r\nContent-Type: " + c.body_type + "\r\n\r\n" + c.body + "\r\n";
    message += "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n";
    message += "Content-Disposition: attachment; filename=\"" + c.word + "\"\r\n\r\n" + pieces;
    message += "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*=\"" +
               c.label + "''" + c.percent_encoded + ".pdf\"\r\n\r\n%PDF\r\n--b--\r\n";
    ImapCommand command_text;
    command_text.add("APPEND INBOX ");
    quote_string(command_text, message);
    command(second, std::move(command_text));
  }

  auto page = list("INBOX");
  ASSERT_TRUE(page.ok()) << format_command_error(page.error());
  ASSERT_EQ(page->messages.size(), cases.size());
  for (const MessageSummary& summary : page->messages) {
    // The newest first: UID 1 is the first case.
    const Case& c = cases.at(summary.uid - 1);
    SCOPED_TRACE(c.word);
    EXPECT_EQ(summary.subject, c.text);
    ASSERT_TRUE(summary.from && summary.from->name);
    EXPECT_EQ(summary.from->name->str(), c.text);

    auto detail = run(mail_get(MessageRef{"a1", "INBOX", summary.uid}, *pool_));
    ASSERT_TRUE(detail.ok()) << format_command_error(detail.error());
    EXPECT_EQ(detail->subject, c.text);
    ASSERT_TRUE(detail->from && detail->from->name);
    EXPECT_EQ(detail->from->name->str(), c.text);
    std::vector<std::string> names;
    for (const auto& attachment : detail->attachments) names.push_back(attachment.filename);
    EXPECT_EQ(names, std::vector<std::string>({c.text, c.text + ".pdf"}));
    EXPECT_EQ(c.body_type.starts_with("text/html") ? detail->html : detail->text, c.body_read);

    auto saved = run(fetch_attachment(MessageRef{"a1", "INBOX", summary.uid}, 0, *pool_));
    ASSERT_TRUE(saved.ok()) << format_command_error(saved.error());
    EXPECT_EQ(saved->data, file);
  }
}

}  // namespace
}  // namespace tw::test
