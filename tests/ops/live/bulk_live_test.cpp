// Bulk actions against the testbed's Dovecot in both capability profiles,
// and against scripted servers where nothing may be sent.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_store.hpp"
#include "async/runtime.hpp"
#include "mail/folder_cache.hpp"
#include "mail/message_list.hpp"
#include "mail/scratch_data.hpp"
#include "mail/session_pool.hpp"
#include "mail/warm_up.hpp"
#include "ops/bulk_actions.hpp"
#include "ops/deferred_commit.hpp"
#include "secrets/memory_credential_store.hpp"
#include "sinks/event_sinks.hpp"
#include "store/io_error.hpp"
#include "support/fake_server.hpp"
#include "support/fault_proxy.hpp"
#include "support/line_client.hpp"
#include "support/testbed.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// The opDone events of the commits, as the window would get them.
struct Reported {
  std::mutex lock;
  std::vector<mail_event::OpDone> done;

  static Reported& shared() {
    static Reported* reported = [] {
      auto* r = new Reported();
      install_mail_event_sink([r](const MailEvent& event) {
        if (const auto* done = std::get_if<mail_event::OpDone>(&event)) {
          std::lock_guard guard(r->lock);
          r->done.push_back(*done);
        }
      });
      return r;
    }();
    return *reported;
  }
  std::vector<mail_event::OpDone> take() {
    std::lock_guard guard(lock);
    return std::exchange(done, {});
  }
};

// A flush returns once every commit has reported; the rounds of its 10 ms
// polls only bound a flush gone wrong (2 minutes), far beyond what a commit
// takes that reconnects on a loaded machine.
constexpr unsigned FLUSH_ROUNDS_BEYOND_ANY_LOAD = 12000;

class BulkLive : public ::testing::Test {
 protected:
  static MemoryCredentialStore& credentials() {
    static MemoryCredentialStore store;
    return store;
  }

  void SetUp() override { data_dir_.emplace(); }

  void TearDown() override { data_dir_.reset(); }

  template <typename T>
  T run(boost::asio::awaitable<T> call) {
    std::promise<T> promise;
    auto result = promise.get_future();
    boost::asio::co_spawn(
        boost::asio::make_strand(runtime_.executor()),
        [&]() -> boost::asio::awaitable<void> { promise.set_value(co_await std::move(call)); },
        boost::asio::detached);
    return result.get();
  }

  void run(boost::asio::awaitable<void> call) {
    boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), std::move(call),
                          boost::asio::use_future)
        .get();
  }

  Result<BulkOutcome> apply(std::vector<MessageRef> messages, BulkAction action) {
    auto result = run(apply_bulk_action(std::move(messages), std::move(action), pool_));
    if (!result) std::cerr << "apply_bulk_action: " << format_command_error(result.error()) << '\n';
    return result;
  }

  void add_account(const std::string& id, const std::string& host, std::uint16_t port,
                   const TestbedUser& user) {
    Account account;
    account.id = id;
    account.name = id;
    account.email = user.name;
    account.server.imapHost = host;
    account.server.imapPort = port;
    account.server.imapSecurity = Security::tls;
    account.server.smtpHost = host;
    account.server.smtpPort = bed.smtps_port;
    auto accounts = load_accounts();
    accounts.push_back(account);
    ASSERT_TRUE(save_accounts(accounts).ok());
    ASSERT_TRUE(credentials().write_secret(id, user.password).ok());
  }

  std::vector<std::uint32_t> uids(const TestbedUser& user, const std::string& folder) {
    return search(user, folder, "ALL");
  }

  // The UIDs of a folder matching `criteria`, as another client sees them.
  std::vector<std::uint32_t> search(const TestbedUser& user, const std::string& folder,
                                    const std::string& criteria) {
    return search_numbers_of(
        imap_commands_in(bed.host, bed.imaps_port, user.name, user.password, folder, {"UID SEARCH " + criteria})[0]);
  }

  std::vector<MessageRef> refs(const std::string& account, const std::string& folder,
                               const std::vector<std::uint32_t>& list) {
    std::vector<MessageRef> out;
    for (auto uid : list) out.push_back(MessageRef{account, folder, uid});
    return out;
  }

  void cache_folder(const std::string& account, const std::string& folder, std::vector<std::uint32_t> list) {
    FolderCache cache;
    cache.uidValidity = 1;
    for (auto uid : list) {
      MessageSummary summary;
      summary.accountId = account;
      summary.folder = folder;
      summary.uid = uid;
      cache.messages.push_back(summary);
    }
    cache.total = static_cast<std::uint32_t>(list.size());
    write_folder_cache(account, folder, cache);
  }

  std::vector<std::uint32_t> cached_uids(const std::string& account, const std::string& folder) {
    std::vector<std::uint32_t> out;
    if (auto cache = read_folder_cache(account, folder))
      for (const auto& m : cache->messages) out.push_back(m.uid);
    return out;
  }

  const Testbed& bed = Testbed::get();
  // Never destroyed: delayed commits of long windows still wait on it when a
  // test ends, and they go with the process.
  static Runtime& test_runtime() {
    static auto* runtime = new Runtime(3);
    return *runtime;
  }
  Runtime& runtime_ = test_runtime();
  // Declared after the runtime: its sessions go before the runtime does.
  SessionPool pool_{credentials()};
  std::optional<ScratchData> data_dir_;
};

TEST_F(BulkLive, EachKindLandsInItsFolderInEveryProfile) {
  struct Profile {
    const char* name;
    std::string host;
  };
  const Profile profiles[] = {{"MOVE and UIDPLUS", bed.host}, {"no MOVE, no UIDPLUS", bed.reduced_host}};
  for (const auto& profile : profiles) {
    SCOPED_TRACE(profile.name);
    const auto user = bed.add_user("bulk");
    bed.fill(user, "INBOX", 8);
    const std::string id = std::string("bulk-") + (profile.host == bed.host ? "full" : "reduced");
    add_account(id, profile.host, bed.imaps_port, user);
    ASSERT_EQ(uids(user, "INBOX"), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    cache_folder(id, "INBOX", {8, 7, 6, 5, 4, 3, 2, 1});

    // A UID given twice is moved once.
    ASSERT_TRUE(apply(refs(id, "INBOX", {1, 2, 2}), bulk::Delete{}).ok());
    EXPECT_EQ(uids(user, "Trash").size(), 2u);
    EXPECT_EQ(cached_uids(id, "INBOX"), (std::vector<std::uint32_t>{8, 7, 6, 5, 4, 3}));

    ASSERT_TRUE(apply(refs(id, "INBOX", {3}), bulk::Archive{}).ok());
    ASSERT_TRUE(apply(refs(id, "INBOX", {4}), bulk::Spam{}).ok());
    ASSERT_TRUE(apply(refs(id, "INBOX", {5}), bulk::Move{bed.non_ascii_folder}).ok());
    EXPECT_EQ(uids(user, "Archive").size(), 1u);
    EXPECT_EQ(uids(user, "Junk").size(), 1u);
    ASSERT_TRUE(apply(refs(id, "Junk", uids(user, "Junk")), bulk::NotSpam{}).ok());
    EXPECT_EQ(uids(user, "Junk").size(), 0u);
    // Deleting inside Trash deletes for good.
    const auto trash = uids(user, "Trash");
    std::vector<MessageRef> in_trash;
    for (auto uid : trash) in_trash.push_back(MessageRef{id, "Trash", uid});
    cache_folder(id, "Trash", trash);
    ASSERT_TRUE(apply(in_trash, bulk::Delete{}).ok());
    EXPECT_TRUE(uids(user, "Trash").empty());
    EXPECT_TRUE(cached_uids(id, "Trash").empty());

    // 1, 2 trashed and gone, 3 archived, 4 back from Junk as a new UID, 5 moved.
    const auto inbox = uids(user, "INBOX");
    EXPECT_EQ(inbox.size(), 4u);
    EXPECT_EQ(std::vector<std::uint32_t>(inbox.begin(), inbox.begin() + 3),
              (std::vector<std::uint32_t>{6, 7, 8}));
  }
}

TEST_F(BulkLive, NothingIsSentWhenTheMessagesAreThereAlreadyOrThereAreNone) {
  // Every connection to this server would be a problem.
  FakeServer silent(std::vector<std::string>{});
  add_account("silent", silent.host(), silent.port(), bed.user1);
  EXPECT_TRUE(apply(refs("silent", "INBOX", {1, 2}), bulk::NotSpam{}).ok());
  EXPECT_TRUE(apply(refs("silent", "Old", {3}), bulk::Move{"Old"}).ok());
  EXPECT_TRUE(apply({}, bulk::Delete{}).ok());
  EXPECT_EQ(silent.finish(100ms), std::vector<std::string>{});
}

TEST_F(BulkLive, WithoutAnArchiveFolderTheFirstAccountFailsAndStopsTheSecond) {
  FakeServerOptions tls;
  tls.tls = TlsFiles{bed.server_cert, bed.server_key};
  tls.tls_from_start = true;
  FakeServer server(
      {"S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY IMAP4rev1 AUTH=PLAIN\nS: c1 OK done\n"
       "C~: c2 LOGIN .*\nS: c2 OK in\nC: c3 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: c3 OK done\n"
       "C: c4 LIST \"\" \"*\"\nS: * LIST (\\HasNoChildren) \"/\" INBOX\nS: c4 OK done\n"
       "C: c5 STATUS INBOX (UNSEEN)\nS: * STATUS INBOX (UNSEEN 0)\nS: c5 OK done"},
      tls);
  add_account("no-archive", server.host(), server.port(), bed.user1);
  const auto user = bed.add_user("second");
  bed.fill(user, "INBOX", 2);
  add_account("second", bed.host, bed.imaps_port, user);

  auto messages = refs("no-archive", "INBOX", {1});
  for (const auto& r : refs("second", "INBOX", {1, 2})) messages.push_back(r);
  auto result = apply(messages, bulk::Archive{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), command_error_new(ErrorCode::noFolder, "Archive"));
  EXPECT_EQ(format_command_error(result.error()), "NoFolder: Archive");
  EXPECT_EQ(uids(user, "INBOX").size(), 2u) << "the second account was not touched";
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST_F(BulkLive, SeenAndFlaggedChangeTheServerAtOnce) {
  const auto user = bed.add_user("flags");
  bed.fill(user, "INBOX", 3);
  add_account("flags", bed.host, bed.imaps_port, user);
  ASSERT_TRUE(apply(refs("flags", "INBOX", {1, 2, 3}), bulk::Seen{true}).ok());
  ASSERT_TRUE(apply(refs("flags", "INBOX", {1, 2}), bulk::Seen{false}).ok());
  ASSERT_TRUE(apply(refs("flags", "INBOX", {2}), bulk::Flagged{true}).ok());
  EXPECT_EQ(search(user, "INBOX", "UNSEEN"), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(search(user, "INBOX", "FLAGGED"), (std::vector<std::uint32_t>{2}));
}

TEST_F(BulkLive, ThroughTheEngineMessagesHideAtOnceReturnOnUndoAndGoOnCommit) {
  const auto user = bed.add_user("deferred");
  bed.fill(user, "INBOX", 4);
  add_account("deferred", bed.host, bed.imaps_port, user);
  CommitSettings settings;
  settings.undo_window = 1h;
  settings.flush_poll = 10ms;
  settings.flush_rounds = FLUSH_ROUNDS_BEYOND_ANY_LOAD;
  settings.executor = runtime_.executor();
  settings.bulk = [this](const std::vector<MessageRef>& messages, const BulkAction& action) {
    return apply_bulk_action(messages, action, pool_);
  };
  configure_commits(settings);

  auto listed = [&] {
    auto page = run(mail_list("deferred", "INBOX", std::nullopt, pool_));
    EXPECT_TRUE(page.ok());
    auto shown = filter_pending(std::move(page).value());
    std::vector<std::uint32_t> out;
    for (const auto& m : shown.messages) out.push_back(m.uid);
    return std::make_pair(out, shown.total);
  };
  ASSERT_EQ(listed(), std::make_pair(std::vector<std::uint32_t>{4, 3, 2, 1}, 4u));

  auto undone = run(mail_bulk(refs("deferred", "INBOX", {2, 3}), bulk::Delete{}));
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(listed(), std::make_pair(std::vector<std::uint32_t>{4, 1}, 2u));
  ASSERT_TRUE(mail_undo(undone->opId).ok());
  EXPECT_EQ(listed(), std::make_pair(std::vector<std::uint32_t>{4, 3, 2, 1}, 4u));

  auto committed = run(mail_bulk(refs("deferred", "INBOX", {2, 3}), bulk::Archive{}));
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(listed(), std::make_pair(std::vector<std::uint32_t>{4, 1}, 2u));
  run(ops_flush_all());
  EXPECT_TRUE(ops_idle());
  EXPECT_EQ(listed(), std::make_pair(std::vector<std::uint32_t>{4, 1}, 2u));
  EXPECT_EQ(uids(user, "Archive").size(), 2u);
  configure_commits({});
}

TEST_F(BulkLive, ACommitIsReportedAsTheServerLeftItShowsFailedMessagesAgainAndLeavesEachInOneFolder) {
  // The server refuses the move, or the connection breaks as the move is
  // sent (the server never sees it) or once the server has done it (the
  // client never hears). Before the commit reports, the server is reached
  // again, which finishes the move, or found out of reach, which leaves the
  // move to the next session. Without MOVE the move is a copy and a deletion.
  struct Case {
    const char* name;
    bool reduced;
    const char* target;
    const char* cut;  // the client line the connection breaks at; none: no break
    bool after_reply;
    bool down;                      // the server is out of reach once the connection broke
    std::optional<ErrorCode> code;  // none: reported done
    const char* log;  // the whole line, or its start when it ends in the server's text
    const char* lands_in;
  };
  const Case cases[] = {
      {"move to a missing folder", false, "NoSuchFolder", nullptr, false, false, ErrorCode::noFolder,
       "[ops] Bulk: NoFolder: [TRYCREATE] ", "INBOX"},
      {"copy to a missing folder", true, "NoSuchFolder", nullptr, false, false, ErrorCode::noFolder,
       "[ops] Bulk: NoFolder: Mailbox doesn't exist: NoSuchFolder", "INBOX"},
      {"cut as UID MOVE is sent", false, "Archive", R"(\S+ UID MOVE .*)", false, false, std::nullopt, "",
       "Archive"},
      {"cut as UID MOVE is sent, then out of reach", false, "Archive", R"(\S+ UID MOVE .*)", false, true,
       std::nullopt, "", "Archive"},
      {"cut once the server moved", false, "Archive", R"(\S+ UID MOVE .*)", true, false, std::nullopt, "",
       "Archive"},
      {"cut once the server moved, then out of reach", false, "Archive", R"(\S+ UID MOVE .*)", true, true,
       std::nullopt, "", "Archive"},
      {"cut as UID COPY is sent", true, "Archive", R"(\S+ UID COPY .*)", false, false, std::nullopt, "",
       "Archive"},
      {"cut as UID COPY is sent, then out of reach", true, "Archive", R"(\S+ UID COPY .*)", false, true,
       std::nullopt, "", "Archive"},
      {"cut once the server copied", true, "Archive", R"(\S+ UID COPY .*)", true, false, std::nullopt, "",
       "Archive"},
      {"cut once the server copied, then out of reach", true, "Archive", R"(\S+ UID COPY .*)", true, true,
       std::nullopt, "", "Archive"},
      {"cut once the server copied and expunged", true, "Archive", R"(\S+ EXPUNGE)", true, false, std::nullopt,
       "", "Archive"},
  };
  auto& reported = Reported::shared();
  CommitSettings settings;
  settings.undo_window = 1h;
  settings.flush_poll = 10ms;
  settings.flush_rounds = FLUSH_ROUNDS_BEYOND_ANY_LOAD;
  settings.executor = runtime_.executor();
  settings.bulk = [this](const std::vector<MessageRef>& messages, const BulkAction& action) {
    return apply_bulk_action(messages, action, pool_);
  };
  configure_commits(settings);

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto user = bed.add_user("failed");
    bed.fill(user, "INBOX", 2);
    FaultProxy proxy(c.reduced ? bed.reduced_host : bed.host, bed.imap_port,
                     TlsFiles{bed.server_cert, bed.server_key});
    const std::string id = "failed-" + std::to_string(++n);
    add_account(id, proxy.host(), proxy.port(), user);
    cache_folder(id, "INBOX", {2, 1});
    if (c.cut) proxy.cut_at(c.cut, c.after_reply);
    proxy.unreachable_after_cut(c.down);
    const auto messages = refs(id, "INBOX", {1, 2});
    reported.take();

    ::testing::internal::CaptureStderr();
    auto handle = run(mail_bulk(messages, bulk::Move{c.target}));
    ASSERT_TRUE(handle.ok());
    run(ops_flush_all());
    const auto log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(proxy.has_cut(), c.cut != nullptr);
    const auto done = reported.take();
    ASSERT_EQ(done.size(), 1u);
    const std::optional<bool> unconfirmed = c.down ? std::optional(true) : std::nullopt;
    EXPECT_EQ(done[0], (mail_event::OpDone{handle->opId, OpKind::bulk, !c.code, c.code, std::nullopt,
                                           done[0].detail, unconfirmed}));
    EXPECT_EQ(log.rfind(c.log, 0), 0u) << log;
    if (c.code) {
      // The window is told the reason the line names.
      EXPECT_EQ(log, "[ops] Bulk: " + format_command_error(CommandError{*c.code, done[0].detail}) + "\n");
    } else {
      EXPECT_EQ(done[0].detail, std::nullopt);
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.code ? 1 : 0) << log;
    const auto printable = [](char ch) { return ch == '\n' || (ch >= ' ' && ch < 127); };
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), printable)) << log;
    // The cache loses what is known to be gone, and only that.
    const bool gone = !c.code && !c.down;
    EXPECT_EQ(cached_uids(id, "INBOX"), (gone ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{2, 1}));
    MessagePage page;
    page.folder = "INBOX";
    page.total = 2;
    for (const auto& ref : messages) {
      page.messages.emplace_back();
      page.messages.back().accountId = ref.accountId;
      page.messages.back().folder = ref.folder;
      page.messages.back().uid = ref.uid;
    }
    EXPECT_EQ(filter_pending(page).messages.size(), 2u) << "not hidden any more";

    // Each message is in exactly one folder, and the account works on, once
    // the server is back.
    proxy.unreachable_after_cut(false);
    auto listed = run(mail_list(id, "INBOX", std::nullopt, pool_));
    ASSERT_TRUE(listed.ok()) << format_command_error(listed.error());
    const auto inbox = uids(user, "INBOX");
    const auto archive = uids(user, "Archive");
    EXPECT_EQ(inbox.size() + archive.size(), 2u);
    EXPECT_EQ(std::string(c.lands_in) == "INBOX" ? inbox.size() : archive.size(), 2u);
    EXPECT_EQ(listed->total, inbox.size());
    EXPECT_FALSE(std::filesystem::exists(unfinished_moves_path(id)));
  }
  configure_commits({});
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

TEST_F(BulkLive, AMoveCutAnywhereIsFinishedAtOnceReportedAsItEndedAndNoMessageIsShownTwice) {
  // Without MOVE a move is STATUS of the target, UID COPY, then the
  // originals flagged and expunged: UID EXPUNGE with UIDPLUS, else a search
  // for other deleted messages and EXPUNGE. The connection breaks at each
  // step, before the server sees it or once the server has done it. Before
  // the action reports, a new session finishes the move from where it
  // stopped (a copy that was made is not made again), and the action reports
  // it done.
  struct Step {
    const char* line;
  };
  struct Profile {
    const char* name;
    bool move;
    bool uidplus;
    std::vector<Step> steps;
  };
  const Profile profiles[] = {
      {"no MOVE, no UIDPLUS",
       false,
       false,
       {{R"(\S+ STATUS "?Archive"? \(UIDNEXT .*)"},
        {R"(\S+ UID COPY .*)"},
        {R"(\S+ UID STORE .*)"},
        {R"(\S+ UID SEARCH DELETED)"},
        {R"(\S+ EXPUNGE)"}}},
      {"UIDPLUS without MOVE",
       false,
       true,
       {{R"(\S+ STATUS "?Archive"? \(UIDNEXT .*)"}, {R"(\S+ UID COPY .*)"}, {R"(\S+ UID STORE .*)"}, {R"(\S+ UID EXPUNGE .*)"}}},
      {"MOVE", true, true, {{R"(\S+ UID MOVE .*)"}}},
  };
  int n = 0;
  for (const auto& profile : profiles) {
    for (const auto& step : profile.steps) {
      for (const bool after_reply : {false, true}) {
        SCOPED_TRACE(std::string(profile.name) + ", cut at " + step.line + (after_reply ? " once done" : " as sent"));
        const auto user = bed.add_user("cut");
        bed.fill(user, "INBOX", 3);
        FaultProxy proxy(profile.uidplus ? bed.host : bed.reduced_host, bed.imap_port,
                         TlsFiles{bed.server_cert, bed.server_key});
        if (profile.uidplus && !profile.move) proxy.hide_capability("MOVE");
        const std::string id = "cut-" + std::to_string(++n);
        add_account(id, proxy.host(), proxy.port(), user);
        cache_folder(id, "INBOX", {3, 2, 1});
        proxy.cut_at(step.line, after_reply);

        auto moved = run(apply_bulk_action(refs(id, "INBOX", {1, 2, 3}), bulk::Archive{}, pool_));
        ASSERT_TRUE(proxy.has_cut()) << (moved.ok() ? std::string("the move went through")
                                                    : format_command_error(moved.error()))
                                     << '\n'
                                     << proxy.transcript();
        ASSERT_TRUE(moved.ok()) << format_command_error(moved.error());
        EXPECT_EQ(*moved, BulkOutcome{});
        EXPECT_TRUE(uids(user, "INBOX").empty());
        EXPECT_EQ(uids(user, "Archive").size(), 3u);
        EXPECT_EQ(cached_uids(id, "INBOX"), std::vector<std::uint32_t>{});
        EXPECT_FALSE(std::filesystem::exists(unfinished_moves_path(id)));

        auto inbox_page = run(mail_list(id, "INBOX", std::nullopt, pool_));
        ASSERT_TRUE(inbox_page.ok()) << format_command_error(inbox_page.error());
        auto archive_page = run(mail_list(id, "Archive", std::nullopt, pool_));
        ASSERT_TRUE(archive_page.ok()) << format_command_error(archive_page.error());
        EXPECT_EQ(inbox_page->messages.size(), 0u);
        EXPECT_EQ(archive_page->messages.size(), 3u);
        EXPECT_EQ(inbox_page->total + archive_page->total, 3u);
      }
    }
  }
}

// A server that leaves UIDNEXT (or UIDVALIDITY too) out of its STATUS answer
// does not say where the copy will land. A copy whose answer was lost is
// still found, among messages the target held before, and not made again; a
// copy never made is not mistaken for one of those, and is made.
TEST_F(BulkLive, ALostCopyIsFoundWhenTheStatusAnswerLeavesOutWhereNewMessagesBegin) {
  struct Case {
    std::vector<const char*> hidden;
    bool after_reply;  // the copy was made, its answer lost
  };
  const Case cases[] = {
      {{"UIDNEXT"}, true},
      {{"UIDNEXT"}, false},
      {{"UIDNEXT", "UIDVALIDITY"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hidden.size() == 1 ? "no UIDNEXT" : "no UIDNEXT, no UIDVALIDITY") +
                 (c.after_reply ? ", copy made" : ", copy not sent"));
    const auto user = bed.add_user("nouidnext");
    bed.fill(user, "INBOX", 3);
    bed.fill(user, "Archive", 2, 2);
    FaultProxy proxy(bed.reduced_host, bed.imap_port, TlsFiles{bed.server_cert, bed.server_key});
    for (const char* item : c.hidden) proxy.hide_status_item(item);
    const std::string id = "nouidnext-" + std::to_string(++n);
    add_account(id, proxy.host(), proxy.port(), user);
    cache_folder(id, "INBOX", {3, 2, 1});
    proxy.cut_at(R"(\S+ UID COPY .*)", c.after_reply);

    // A new session finishes the move before the action reports.
    EXPECT_TRUE(apply(refs(id, "INBOX", {1, 2, 3}), bulk::Archive{}).ok());
    ASSERT_TRUE(proxy.has_cut());
    EXPECT_FALSE(std::filesystem::exists(unfinished_moves_path(id)));
    EXPECT_TRUE(uids(user, "INBOX").empty());
    EXPECT_EQ(uids(user, "Archive").size(), 5u);
  }
}

// A copy-move whose first step, reading the target's state, is refused must
// not copy: a copy whose answer were then lost could not be told from what
// the target held, the recorded move would be dropped with the copy left
// beside its original, and the user's next try would copy it again.
TEST_F(BulkLive, AMoveWhoseLookAtTheTargetIsRefusedCopiesNothingAndIsReportedFailed) {
  const auto user = bed.add_user("status");
  bed.fill(user, "INBOX", 3);
  FaultProxy proxy(bed.reduced_host, bed.imap_port, TlsFiles{bed.server_cert, bed.server_key});
  add_account("status", proxy.host(), proxy.port(), user);
  cache_folder("status", "INBOX", {3, 2, 1});
  proxy.refuse_at(R"(\S+ STATUS "?Archive"? .*)", "[SERVERBUG] Not now");
  // Where a copy would have been made, its answer is lost.
  proxy.cut_at(R"(\S+ UID COPY .*)", true);

  auto moved = apply(refs("status", "INBOX", {1, 2, 3}), bulk::Archive{});
  ASSERT_TRUE(proxy.has_refused());
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), command_error_new(ErrorCode::unknown, "[SERVERBUG] Not now"));
  EXPECT_FALSE(proxy.has_cut()) << "no copy was asked for";
  EXPECT_FALSE(std::filesystem::exists(unfinished_moves_path("status")));
  EXPECT_EQ(uids(user, "INBOX").size(), 3u);
  EXPECT_TRUE(uids(user, "Archive").empty());

  // The user tries again: the cut is still armed for the copy.
  proxy.cut_at("never matches", false);
  ASSERT_TRUE(apply(refs("status", "INBOX", {1, 2, 3}), bulk::Archive{}).ok());
  EXPECT_TRUE(uids(user, "INBOX").empty());
  EXPECT_EQ(uids(user, "Archive").size(), 3u);
}

// A copy-move that cannot put itself on record copies nothing: were its
// answer lost after the copy, nothing would know to delete the originals.
// The move is not left recorded in memory either, so once the file can be
// written again the same messages move.
TEST_F(BulkLive, AMoveThatCannotBeRecordedCopiesNothingAndFailsAsStorage) {
  const auto user = bed.add_user("unrecorded");
  bed.fill(user, "INBOX", 3);
  FaultProxy proxy(bed.reduced_host, bed.imap_port, TlsFiles{bed.server_cert, bed.server_key});
  add_account("unrecorded", proxy.host(), proxy.port(), user);
  cache_folder("unrecorded", "INBOX", {3, 2, 1});
  // Nothing can be renamed over a folder, whoever runs the test.
  const auto record = unfinished_moves_path("unrecorded");
  std::filesystem::create_directories(record);
  proxy.cut_at(R"(\S+ UID COPY .*)", true);

  auto moved = apply(refs("unrecorded", "INBOX", {1, 2, 3}), bulk::Archive{});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), storage_error(FileError{EISDIR}));
  EXPECT_FALSE(proxy.has_cut()) << "no copy was asked for";
  EXPECT_EQ(uids(user, "INBOX").size(), 3u);
  EXPECT_TRUE(uids(user, "Archive").empty());

  std::filesystem::remove(record);
  proxy.cut_at("never matches", false);
  ASSERT_TRUE(apply(refs("unrecorded", "INBOX", {1, 2, 3}), bulk::Archive{}).ok());
  EXPECT_TRUE(uids(user, "INBOX").empty());
  EXPECT_EQ(uids(user, "Archive").size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(record));
}

// The copy was made but its answer lost; the checks of the next sessions for
// it are refused, the first of them as the action itself looks. The action
// cannot tell what happened and says so; the move stays recorded, and a
// second move of its messages is refused rather than copied again, until a
// check gets through; a server that refuses the check a third time has the
// move given up.
TEST_F(BulkLive, ACheckForALostCopyThatIsRefusedKeepsTheMoveUntilItCanBeFinished) {
  const std::string check = R"(\S+ UID FETCH 1:3 \(UID INTERNALDATE .*)";  // the originals, read first
  for (const bool gives_up : {false, true}) {
    SCOPED_TRACE(gives_up ? "refused every time" : "refused twice");
    const auto user = bed.add_user("check");
    bed.fill(user, "INBOX", 3);
    FaultProxy proxy(bed.reduced_host, bed.imap_port, TlsFiles{bed.server_cert, bed.server_key});
    const std::string id = gives_up ? "check-limit" : "check";
    add_account(id, proxy.host(), proxy.port(), user);
    cache_folder(id, "INBOX", {3, 2, 1});
    proxy.cut_at(R"(\S+ UID COPY .*)", true);
    proxy.refuse_at(check, "[SERVERBUG] Not now");
    auto moved = apply(refs(id, "INBOX", {1, 2, 3}), bulk::Archive{});
    ASSERT_TRUE(proxy.has_cut());
    ASSERT_TRUE(proxy.has_refused());
    ASSERT_TRUE(moved.ok());
    EXPECT_TRUE(moved->unconfirmed);
    EXPECT_EQ(uids(user, "INBOX").size(), 3u);
    EXPECT_EQ(uids(user, "Archive").size(), 3u);
    EXPECT_EQ(cached_uids(id, "INBOX"), (std::vector<std::uint32_t>{3, 2, 1}));
    EXPECT_TRUE(std::filesystem::exists(unfinished_moves_path(id)));

    proxy.refuse_at(check, "[SERVERBUG] Not now");
    auto again = apply(refs(id, "INBOX", {1, 2, 3}), bulk::Archive{});
    ASSERT_TRUE(proxy.has_refused());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(),
              command_error_new(ErrorCode::unknown, "an earlier move of these messages is not finished"));
    EXPECT_EQ(uids(user, "Archive").size(), 3u) << "no second copy";

    if (gives_up) proxy.refuse_at(check, "[SERVERBUG] Not now");
    ASSERT_TRUE(run(mail_list(id, "INBOX", std::nullopt, pool_)).ok());
    EXPECT_FALSE(std::filesystem::exists(unfinished_moves_path(id)));
    EXPECT_EQ(uids(user, "INBOX").size(), gives_up ? 3u : 0u);
    EXPECT_EQ(uids(user, "Archive").size(), 3u);
  }
}

// A move cut half-way just before the program ended, with the server out of
// reach at once: the next start's warm-up finishes it, with no request of
// the user's.
TEST_F(BulkLive, ACopyMoveCutBeforeTheProgramEndedIsFinishedByTheNextStart) {
  struct Case {
    const char* cut;
    bool after_reply;
    bool landed;  // whether the copy is on the server when the program ends
  };
  const Case cases[] = {
      {R"(\S+ UID COPY .*)", false, false},
      {R"(\S+ UID COPY .*)", true, true},
      {R"(\S+ UID STORE .*)", false, true},
      {R"(\S+ EXPUNGE)", false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("cut at ") + c.cut + (c.after_reply ? " once done" : " as sent"));
    const auto user = bed.add_user("restart");
    bed.fill(user, "INBOX", 3);
    FaultProxy proxy(bed.reduced_host, bed.imap_port, TlsFiles{bed.server_cert, bed.server_key});
    const std::string id = "restart-" + std::to_string(++n);
    add_account(id, proxy.host(), proxy.port(), user);
    cache_folder(id, "INBOX", {3, 2, 1});
    {
      SessionPool before{credentials()};
      proxy.cut_at(c.cut, c.after_reply);
      proxy.unreachable_after_cut(true);
      auto moved = run(apply_bulk_action(refs(id, "INBOX", {1, 2, 3}), bulk::Archive{}, before));
      ASSERT_TRUE(proxy.has_cut());
      ASSERT_TRUE(moved.ok());
      EXPECT_TRUE(moved->unconfirmed);
      EXPECT_EQ(uids(user, "INBOX").size(), 3u);
      EXPECT_EQ(uids(user, "Archive").size(), c.landed ? 3u : 0u);
    }
    ASSERT_TRUE(std::filesystem::exists(unfinished_moves_path(id)));

    proxy.unreachable_after_cut(false);
    SessionPool after{credentials()};
    run(warm_up_account(id, after));
    EXPECT_TRUE(uids(user, "INBOX").empty());
    EXPECT_EQ(uids(user, "Archive").size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(unfinished_moves_path(id)));
  }
}

TEST_F(BulkLive, AMoveAfterTheServerDroppedThePooledConnectionIsDoneOnce) {
  const auto user = bed.add_user("kicked");
  bed.fill(user, "INBOX", 2);
  FaultProxy proxy(bed.host, bed.imap_port, TlsFiles{bed.server_cert, bed.server_key});
  add_account("kicked", proxy.host(), proxy.port(), user);
  ASSERT_TRUE(run(mail_list("kicked", "INBOX", std::nullopt, pool_)).ok());
  proxy.kick();
  ASSERT_TRUE(apply(refs("kicked", "INBOX", {1, 2}), bulk::Move{"Archive"}).ok());
  EXPECT_TRUE(uids(user, "INBOX").empty());
  EXPECT_EQ(uids(user, "Archive").size(), 2u);
  EXPECT_EQ(proxy.connections(), 2u);
}

// What the new session after a cut MOVE finds in the source decides the
// outcome, in the ways a real server will not show on demand: the finishing
// move refused with one of two moved, the folder's UIDs changed, the look
// refused. A group that cannot be told leaves the action going on with the
// next one.
TEST_F(BulkLive, AfterACutMoveTheSourceFolderTellsWhatHappened) {
  const std::string login =
      "S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY IMAP4rev1 AUTH=PLAIN\nS: c1 OK done\n"
      "C~: c2 LOGIN .*\nS: c2 OK in\nC: c3 CAPABILITY\nS: * CAPABILITY IMAP4rev1 MOVE\nS: c3 OK done\n";
  const std::string cut_move = login +
                               "C: c4 SELECT INBOX\nS: * 2 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: c4 OK done\n"
                               "C: c5 UID MOVE 1:2 \"Archive\"\nX";
  struct Case {
    const char* name;
    std::string after;  // the new session's script
    std::optional<CommandError> failure;
    bool unconfirmed;
    std::vector<std::uint32_t> cached;
  };
  const CommandError closed = command_error_new(ErrorCode::unreachable, "connection closed");
  const Case cases[] = {
      {"one of two moved, the rest refused",
       login + "C: c4 SELECT INBOX\nS: * 1 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: c4 OK done\n"
               "C: c5 UID SEARCH UID 1:2\nS: * SEARCH 2\nS: c5 OK done\n"
               "C: c6 UID MOVE 2 \"Archive\"\nS: c6 NO Not now\n"
               "C: c7 UID SEARCH UID 1:2\nS: * SEARCH 2\nS: c7 OK done",
       closed, false, {2}},
      {"the folder's UIDs changed", login + "C: c4 SELECT INBOX\nS: * 2 EXISTS\nS: * OK [UIDVALIDITY 8] ok\n"
                                            "S: c4 OK done",
       closed, false, {2, 1}},
      {"the look refused, the next folder moved",
       // The move stays on record, and is looked at again before the next group.
       login + "C: c4 SELECT INBOX\nS: * 2 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: c4 OK done\n"
               "C: c5 UID SEARCH UID 1:2\nS: c5 NO Not now\n"
               "C: c6 SELECT INBOX\nS: * 2 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: c6 OK done\n"
               "C: c7 UID SEARCH UID 1:2\nS: c7 NO Not now\n"
               "C: c8 SELECT \"Other\"\nS: * 1 EXISTS\nS: * OK [UIDVALIDITY 3] ok\nS: c8 OK done\n"
               "C: c9 UID MOVE 5 \"Archive\"\nS: c9 OK done",
       std::nullopt, true, {2, 1}},
  };
  FakeServerOptions tls;
  tls.tls = TlsFiles{bed.server_cert, bed.server_key};
  tls.tls_from_start = true;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({cut_move, c.after}, tls);
    const std::string id = "after-cut-" + std::to_string(++n);
    add_account(id, server.host(), server.port(), bed.user1);
    cache_folder(id, "INBOX", {2, 1});
    auto messages = refs(id, "INBOX", {1, 2});
    messages.push_back(MessageRef{id, "Other", 5});
    auto moved = apply(messages, bulk::Move{"Archive"});
    if (c.failure) {
      ASSERT_FALSE(moved.ok());
      EXPECT_EQ(moved.error(), *c.failure);
    } else {
      ASSERT_TRUE(moved.ok()) << format_command_error(moved.error());
      EXPECT_EQ(moved->unconfirmed, c.unconfirmed);
    }
    EXPECT_EQ(cached_uids(id, "INBOX"), c.cached);
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
}

// The connection breaks at each point of a move and every connection after
// it is refused until the server is back. The move is on record from before
// its first command, the window is told it will be finished, and the
// account's next session finishes it, whatever opens that session: a
// listing, a flag, or the next start. A move that could not be put on record
// (no room for the file) is reported as possibly not done, with its messages
// listed where they were. A break before the move's first command fails the
// action, with nothing to finish.
//
// A deletion inside Trash is on record the same way. It may not have
// happened (its flag may never have reached the server), and says so; the
// next session expunges what got the flag and lists again what did not, so
// no message is left hidden and kept.
TEST_F(BulkLive, AMoveCutWhileTheServerIsOutOfReachIsFinishedByTheNextSessionOrSaidMaybeNotDone) {
  enum class Next { listing, flag, start };
  enum class Said { willFinish, maybeNotDone, failed };
  enum class Profile { move, uidplus, plain };  // MOVE; UIDPLUS without MOVE; neither
  struct Case {
    Profile profile;
    const char* cut;
    bool after_reply;
    Next next;
    Said said = Said::willFinish;
    bool landed = true;  // moved (deleted) once the server is back
    bool recordable = true;
    bool deletion = false;  // deleted inside Trash, rather than archived from INBOX
  };
  const char* move = R"(\S+ UID MOVE .*)";
  const char* status = R"(\S+ STATUS "?Archive"? \(UIDNEXT .*)";
  const char* copy = R"(\S+ UID COPY .*)";
  const char* store = R"(\S+ UID STORE .*)";
  const Case cases[] = {
      {Profile::move, R"(\S+ SELECT INBOX)", false, Next::listing, Said::failed, false},
      {Profile::move, move, false, Next::listing},
      {Profile::move, move, false, Next::flag},
      {Profile::move, move, false, Next::start},
      {Profile::move, move, true, Next::listing},
      {Profile::move, move, true, Next::start},
      {Profile::uidplus, status, false, Next::flag},
      {Profile::uidplus, status, true, Next::start},
      {Profile::uidplus, copy, false, Next::start},
      {Profile::uidplus, copy, true, Next::listing},
      {Profile::uidplus, store, false, Next::listing},
      {Profile::uidplus, store, true, Next::flag},
      {Profile::uidplus, R"(\S+ UID EXPUNGE .*)", false, Next::start},
      {Profile::uidplus, R"(\S+ UID EXPUNGE .*)", true, Next::listing},
      {Profile::plain, status, false, Next::listing},
      {Profile::plain, status, true, Next::flag},
      {Profile::plain, copy, false, Next::listing},
      {Profile::plain, copy, false, Next::start},
      {Profile::plain, copy, true, Next::flag},
      {Profile::plain, store, false, Next::start},
      {Profile::plain, store, true, Next::listing},
      {Profile::plain, R"(\S+ UID SEARCH DELETED)", false, Next::flag},
      {Profile::plain, R"(\S+ EXPUNGE)", false, Next::listing},
      {Profile::plain, R"(\S+ EXPUNGE)", true, Next::start},
      {Profile::move, move, false, Next::listing, Said::maybeNotDone, false, false},
      {Profile::move, move, true, Next::listing, Said::maybeNotDone, true, false},
      // Deletions inside Trash: with UIDPLUS (the MOVE profile) and without.
      {Profile::move, store, false, Next::listing, Said::maybeNotDone, false, true, true},
      {Profile::move, store, true, Next::start, Said::maybeNotDone, true, true, true},
      {Profile::move, R"(\S+ UID EXPUNGE .*)", false, Next::flag, Said::maybeNotDone, true, true, true},
      {Profile::move, R"(\S+ UID EXPUNGE .*)", true, Next::listing, Said::maybeNotDone, true, true, true},
      {Profile::plain, store, false, Next::start, Said::maybeNotDone, false, true, true},
      {Profile::plain, store, true, Next::listing, Said::maybeNotDone, true, true, true},
      {Profile::plain, R"(\S+ UID SEARCH DELETED)", false, Next::listing, Said::maybeNotDone, true, true, true},
      {Profile::plain, R"(\S+ UID SEARCH DELETED)", true, Next::flag, Said::maybeNotDone, true, true, true},
      {Profile::plain, R"(\S+ EXPUNGE)", false, Next::start, Said::maybeNotDone, true, true, true},
      {Profile::plain, R"(\S+ EXPUNGE)", true, Next::listing, Said::maybeNotDone, true, true, true},
  };
  auto& reported = Reported::shared();
  CommitSettings settings;
  settings.undo_window = 1h;
  settings.flush_poll = 10ms;
  settings.flush_rounds = FLUSH_ROUNDS_BEYOND_ANY_LOAD;
  settings.executor = runtime_.executor();
  settings.bulk = [this](const std::vector<MessageRef>& messages, const BulkAction& action) {
    return apply_bulk_action(messages, action, pool_);
  };
  configure_commits(settings);

  const char* profiles[] = {"MOVE", "UIDPLUS without MOVE", "no MOVE, no UIDPLUS"};
  const char* nexts[] = {"a listing", "a flag", "the next start"};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(profiles[static_cast<int>(c.profile)]) + ", cut at " + c.cut +
                 (c.after_reply ? " once done" : " as sent") + ", finished by " + nexts[static_cast<int>(c.next)] +
                 (c.recordable ? "" : ", no record") + (c.deletion ? ", deleting in Trash" : ""));
    const std::string source = c.deletion ? "Trash" : "INBOX";
    const auto user = bed.add_user("unreached");
    bed.fill(user, source, 3);
    FaultProxy proxy(c.profile == Profile::plain ? bed.reduced_host : bed.host, bed.imap_port,
                     TlsFiles{bed.server_cert, bed.server_key});
    if (c.profile == Profile::uidplus) proxy.hide_capability("MOVE");
    const std::string id = "unreached-" + std::to_string(++n);
    add_account(id, proxy.host(), proxy.port(), user);
    cache_folder(id, source, {3, 2, 1});
    // Nothing can be renamed over a folder, whoever runs the test.
    if (!c.recordable) std::filesystem::create_directories(unfinished_moves_path(id));
    proxy.cut_at(c.cut, c.after_reply);
    proxy.unreachable_after_cut(true);
    const auto messages = refs(id, source, {1, 2, 3});
    reported.take();

    ::testing::internal::CaptureStderr();
    auto handle = run(mail_bulk(messages, c.deletion ? BulkAction{bulk::Delete{}} : BulkAction{bulk::Archive{}}));
    ASSERT_TRUE(handle.ok());
    run(ops_flush_all());
    const auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(proxy.has_cut());

    const auto done = reported.take();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].ok, c.said == Said::willFinish);
    EXPECT_EQ(done[0].unconfirmed, c.said == Said::failed ? std::nullopt : std::optional(true));
    if (c.said != Said::willFinish) {
      EXPECT_EQ(done[0].error, ErrorCode::unreachable);
      EXPECT_NE(log.find("[ops] Bulk: Unreachable: "), std::string::npos) << log;
    }
    // Nothing is known to be gone: the messages are listed where they were.
    EXPECT_EQ(cached_uids(id, source), (std::vector<std::uint32_t>{3, 2, 1}));
    MessagePage page;
    page.folder = source;
    page.total = 3;
    for (const auto& ref : messages) {
      page.messages.emplace_back();
      page.messages.back().accountId = ref.accountId;
      page.messages.back().folder = ref.folder;
      page.messages.back().uid = ref.uid;
    }
    EXPECT_EQ(filter_pending(page).messages.size(), 3u) << "not hidden any more";
    const auto record = unfinished_moves_path(id);
    const bool recorded = c.said == Said::willFinish || c.deletion;
    EXPECT_EQ(std::filesystem::is_regular_file(record), recorded);

    // Out of reach, a session that cannot be had leaves the move on record.
    EXPECT_FALSE(run(mail_list(id, source, std::nullopt, pool_)).ok());
    EXPECT_EQ(std::filesystem::is_regular_file(record), recorded);

    proxy.unreachable_after_cut(false);
    switch (c.next) {
      case Next::listing: {
        auto listed = run(mail_list(id, source, std::nullopt, pool_));
        ASSERT_TRUE(listed.ok()) << format_command_error(listed.error());
        EXPECT_EQ(listed->total, c.landed ? 0u : 3u);
        break;
      }
      case Next::flag:
        ASSERT_TRUE(apply(refs(id, source, {1}), bulk::Flagged{true}).ok());
        break;
      case Next::start: {
        SessionPool after{credentials()};
        run(warm_up_account(id, after));
        break;
      }
    }
    // Finished once: each message in exactly one folder, none of them left
    // flagged \Deleted, which no list shows.
    EXPECT_EQ(uids(user, source).size(), c.landed ? 0u : 3u);
    EXPECT_EQ(uids(user, "Archive").size(), c.landed && !c.deletion ? 3u : 0u);
    EXPECT_TRUE(search(user, source, "DELETED").empty());
    EXPECT_FALSE(std::filesystem::is_regular_file(record));
  }
  configure_commits({});
}

TEST_F(BulkLive, AMoveRefusedWithoutACauseToAMissingFolderIsNoFolder) {
  // Servers that do not say TRYCREATE: whether the target exists decides.
  const std::string login =
      "S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY IMAP4rev1 AUTH=PLAIN\nS: c1 OK done\n"
      "C~: c2 LOGIN .*\nS: c2 OK in\nC: c3 CAPABILITY\n";
  const std::string select = "C: c4 SELECT INBOX\nS: * 1 EXISTS\nS: * OK [UIDVALIDITY 7] ok\nS: c4 OK done\n";
  struct Case {
    const char* name;
    std::string script;
    CommandError expected;
    std::string target = "Nope";
  };
  const Case cases[] = {
      {"move to a missing folder",
       login + "S: * CAPABILITY IMAP4rev1 MOVE\nS: c3 OK done\n" + select +
           "C: c5 UID MOVE 1 \"Nope\"\nS: c5 NO Mailbox doesn't exist: Nope\n"
           "C: c6 LIST \"\" \"Nope\"\nS: c6 OK done",
       command_error_new(ErrorCode::noFolder, "Mailbox doesn't exist: Nope")},
      {"copy to a missing folder",
       login + "S: * CAPABILITY IMAP4rev1\nS: c3 OK done\n" + select +
           "C: c5 STATUS \"Nope\" (UIDNEXT UIDVALIDITY)\nS: c5 NO Mailbox doesn't exist: Nope\n"
           "C: c6 LIST \"\" \"Nope\"\nS: c6 OK done",
       command_error_new(ErrorCode::noFolder, "Mailbox doesn't exist: Nope")},
      {"a folder that is there refuses for another reason",
       login + "S: * CAPABILITY IMAP4rev1 MOVE\nS: c3 OK done\n" + select +
           "C: c5 UID MOVE 1 \"Nope\"\nS: c5 NO Not now\n"
           "C: c6 LIST \"\" \"Nope\"\nS: * LIST () \"/\" Nope\nS: c6 OK done",
       command_error_new(ErrorCode::unknown, "Not now")},
      // The name goes out as a LIST pattern, where "%" and "*" are wildcards.
      {"a missing folder whose name holds a wildcard that lists others",
       login + "S: * CAPABILITY IMAP4rev1 MOVE\nS: c3 OK done\n" + select +
           "C: c5 UID MOVE 1 \"Nope%\"\nS: c5 NO No such mailbox\n"
           "C: c6 LIST \"\" \"Nope%\"\nS: * LIST () \"/\" Nope\nS: * LIST () \"/\" Nopes\nS: c6 OK done",
       command_error_new(ErrorCode::noFolder, "No such mailbox"), "Nope%"},
      {"a folder of that very name among the wildcard's others",
       login + "S: * CAPABILITY IMAP4rev1 MOVE\nS: c3 OK done\n" + select +
           "C: c5 UID MOVE 1 \"Nope%\"\nS: c5 NO Not now\n"
           "C: c6 LIST \"\" \"Nope%\"\nS: * LIST () \"/\" Nope\nS: * LIST () \"/\" \"Nope%\"\nS: c6 OK done",
       command_error_new(ErrorCode::unknown, "Not now"), "Nope%"},
  };
  FakeServerOptions tls;
  tls.tls = TlsFiles{bed.server_cert, bed.server_key};
  tls.tls_from_start = true;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script}, tls);
    const std::string id = "refused-" + std::to_string(++n);
    add_account(id, server.host(), server.port(), bed.user1);
    auto moved = apply(refs(id, "INBOX", {1}), bulk::Move{c.target});
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), c.expected);
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tw::test
