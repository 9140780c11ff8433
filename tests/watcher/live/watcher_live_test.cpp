// Watchers against the testbed's Dovecot (with and without IDLE) and against
// scripted servers over TLS for what Dovecot will not do on demand.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounts/account_store.hpp"
#include "async/pending_wait.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "imap/imap_fixture.hpp"
#include "imap/mailbox.hpp"
#include "mail/folder_cache.hpp"
#include "mail/scratch_data.hpp"
#include "secrets/memory_credential_store.hpp"
#include "sinks/event_sinks.hpp"
#include "store/data_dir.hpp"
#include "support/fake_server.hpp"
#include "support/fault_proxy.hpp"
#include "support/line_client.hpp"
#include "support/testbed.hpp"
#include "watcher/watcher.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// What the sinks saw, for the whole program (the sinks are installed once).
struct Seen {
  std::string account;
  MailEvent event;
};
struct Delivered {
  std::string account;
  std::vector<std::uint32_t> uids;
  std::vector<std::string> subjects;
};

struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Seen> events;
  std::vector<Delivered> deliveries;
  // The accounts whose watcher said it watches, once per report.
  std::vector<std::string> watching;

  void clear() {
    std::lock_guard guard(lock);
    events.clear();
    deliveries.clear();
    watching.clear();
  }
  // Waits until `done` holds for the recorded state; false after `limit`.
  template <typename Pred>
  bool wait(Pred done, std::chrono::milliseconds limit = 20s) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, limit, [&] { return done(); });
  }
  std::size_t count(const std::string& account, std::size_t kind) {
    std::size_t n = 0;
    for (const auto& e : events)
      if (e.account == account && e.event.index() == kind) ++n;
    return n;
  }
};

constexpr std::size_t FOLDER_CHANGED = 0;
constexpr std::size_t NEW_MAIL = 1;

Recorder& recorder() {
  static Recorder r;
  return r;
}

std::string account_of(const MailEvent& event) {
  if (const auto* e = std::get_if<mail_event::FolderChanged>(&event)) return e->accountId;
  if (const auto* e = std::get_if<mail_event::NewMail>(&event)) return e->accountId;
  return "";
}

class WatcherLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_mail_event_sink([](const MailEvent& event) {
      std::lock_guard guard(recorder().lock);
      recorder().events.push_back({account_of(event), event});
      recorder().changed.notify_all();
    });
    install_new_mail_sink([](const std::string& account, const std::vector<MessageSummary>& messages) {
      std::lock_guard guard(recorder().lock);
      Delivered d{account, {}, {}};
      for (const auto& m : messages) {
        d.uids.push_back(m.uid);
        d.subjects.push_back(m.subject.str());
      }
      recorder().deliveries.push_back(std::move(d));
      recorder().changed.notify_all();
    });
  }

  void SetUp() override {
    recorder().clear();
    data_dir_.emplace();
    configure(limits());
  }

  void TearDown() override {
    {
      std::lock_guard guard(at_watching_lock_);
      at_watching_ = nullptr;
    }
    stop_all_watchers();
    for (auto& task : tasks_) task.abort();
    for (auto& task : tasks_) join(task);
    // A stopped watcher may still be unwinding, on its way to the pool: it
    // stops with the runtime here, before the pool goes.
    runtime_.stop();
    configure_watchers({});
    data_dir_.reset();
  }

  static WatcherLimits limits() {
    WatcherLimits l;
    l.idle_cycle = 10s;
    l.idle_read = 5s;
    l.done_read = 5s;
    l.poll = 200ms;
    l.probe = 5s;
    l.backoff_base = 1ms;
    l.backoff_cap = 60ms;
    l.auth_retry = 1h;
    return l;
  }

  void configure(WatcherLimits l) {
    WatcherSettings settings;
    settings.limits = l;
    settings.executor = runtime_.executor();
    settings.pool = &pool_;
    settings.watching = [this](const std::string& id) {
      std::function<void(const std::string&)> first;
      {
        std::lock_guard guard(at_watching_lock_);
        first = std::exchange(at_watching_, nullptr);
      }
      if (first) first(id);
      std::lock_guard guard(recorder().lock);
      recorder().watching.push_back(id);
      recorder().changed.notify_all();
    };
    settings.back_off = [this](Clock::duration delay) -> boost::asio::awaitable<void> {
      std::shared_ptr<PendingWait> hold;
      {
        std::lock_guard guard(backoff_lock_);
        delays_.push_back(delay);
        backoff_changed_.notify_all();
        if (delays_.size() >= backoff_stop_after_) hold = backoff_hold_;
      }
      if (hold) co_await hold->wait();
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    };
    configure_watchers(settings);
  }

  Account add_account(const std::string& id, const std::string& host, std::uint16_t port,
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
    EXPECT_TRUE(save_accounts(accounts).ok());
    EXPECT_TRUE(credentials_.write_secret(id, user.password).ok());
    return account;
  }

  TaskHandle start_task(const std::string& id) {
    tasks_.push_back(spawn(runtime_.executor(), [id]() { return idle_watcher_task(id); }));
    return tasks_.back();
  }

  // True when the task ended within `limit`.
  bool join(const TaskHandle& task, std::chrono::milliseconds limit = 5s) {
    auto joined = boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), task.join(),
                                        boost::asio::use_future);
    return joined.wait_for(limit) == std::future_status::ready;
  }

  std::vector<Clock::duration> wait_delays(std::size_t count) {
    std::unique_lock guard(backoff_lock_);
    backoff_changed_.wait_for(guard, 20s, [&] { return delays_.size() >= count; });
    return delays_;
  }

  // A message sent through the testbed's SMTP server to the user's INBOX.
  void deliver(const TestbedUser& user, const std::string& subject) { bed.deliver(user, subject); }

  // Another client: a command on the user's INBOX, e.g. an APPEND of a seen message.
  std::vector<std::string> imap(const TestbedUser& user, const std::vector<std::string>& commands) {
    auto answers = imap_commands_in(bed.host, bed.imaps_port, user.name, user.password, "INBOX", commands);
    return answers.empty() ? std::vector<std::string>{} : std::move(answers.back());
  }

  // Mail delivered from the watcher's report on is new to it.
  void wait_until_watching(const std::string& id) {
    const auto reported = [&] { return std::count(recorder().watching.begin(), recorder().watching.end(), id) > 0; };
    ASSERT_TRUE(recorder().wait(reported)) << "the watcher never said it watches";
    recorder().clear();
  }

  const Testbed& bed = Testbed::get();
  // A reconnecting watcher reads its password on the shared blocking pool,
  // where the read can outlast the test that started it: the store the
  // reads refer to lives as long as the process.
  MemoryCredentialStore& credentials_ = []() -> MemoryCredentialStore& {
    static auto* store = new MemoryCredentialStore();
    return *store;
  }();
  Runtime runtime_{2};
  // Declared after the runtime: its pooled sessions go before the runtime does.
  SessionPool pool_{credentials_};
  std::optional<ScratchData> data_dir_;
  std::vector<TaskHandle> tasks_;

  std::mutex backoff_lock_;
  std::condition_variable backoff_changed_;
  std::vector<Clock::duration> delays_;
  std::size_t backoff_stop_after_ = SIZE_MAX;
  std::shared_ptr<PendingWait> backoff_hold_ = PendingWait::create();

  // Run by the watcher itself at its first report, before it goes on.
  std::mutex at_watching_lock_;
  std::function<void(const std::string&)> at_watching_;
};

TEST_F(WatcherLive, IdleReportsNewMailChangesAndOnlyUnseenMessages) {
  const auto user = bed.add_user("watch");
  bed.fill(user, "INBOX", 3);
  add_account("idle", bed.host, bed.imaps_port, user);
  auto subjects = [&] {
    std::vector<std::string> all;
    for (const auto& d : recorder().deliveries) all.insert(all.end(), d.subjects.begin(), d.subjects.end());
    return all;
  };
  auto has = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  // Delivered while the watcher's report is being made: mail is new to it
  // from the report on, so the report comes only once what counts as new
  // is known.
  {
    std::lock_guard guard(at_watching_lock_);
    at_watching_ = [this, user](const std::string&) { deliver(user, "at the report"); };
  }
  start_watchers();
  ASSERT_TRUE(recorder().wait([&] { return has(subjects(), "at the report"); }));
  {
    std::lock_guard guard(recorder().lock);
    EXPECT_EQ(subjects(), std::vector<std::string>{"at the report"})
        << "messages there at the first connection are not new";
  }
  recorder().clear();

  const std::string read_elsewhere = "From: <a@b.test>\r\nSubject: read elsewhere\r\n\r\nAlready read\r\n";
  imap(user, {"APPEND INBOX (\\Seen) {" + std::to_string(read_elsewhere.size()) + "+}\r\n" + read_elsewhere});
  deliver(user, "fresh");
  ASSERT_TRUE(recorder().wait([&] { return has(subjects(), "fresh"); }));
  {
    std::lock_guard guard(recorder().lock);
    EXPECT_FALSE(has(subjects(), "read elsewhere"));
    EXPECT_GE(recorder().count("idle", FOLDER_CHANGED), 1u);
    EXPECT_GE(recorder().count("idle", NEW_MAIL), 1u);
  }
  recorder().clear();

  // Expunge only: folderChanged without a fetch. Then one more delivery, so
  // the expunge's events have surely been seen before counting.
  imap(user, {"STORE 1 +FLAGS.SILENT (\\Deleted)", "EXPUNGE"});
  ASSERT_TRUE(recorder().wait([&] { return recorder().count("idle", FOLDER_CHANGED) >= 1; }));
  EXPECT_EQ(recorder().count("idle", NEW_MAIL), 0u);
  deliver(user, "after-expunge");
  ASSERT_TRUE(recorder().wait([&] { return recorder().count("idle", NEW_MAIL) >= 1; }));
  EXPECT_EQ(recorder().count("idle", NEW_MAIL), 1u);
}

TEST_F(WatcherLive, PollsWithoutIdle) {
  const auto user = bed.add_user("poll");
  add_account("poll", bed.reduced_host, bed.imaps_port, user);
  start_watchers();
  // Every poll reports a change, even with nothing new, and no newMail.
  ASSERT_TRUE(recorder().wait([&] { return recorder().count("poll", FOLDER_CHANGED) >= 2; }));
  EXPECT_EQ(recorder().count("poll", NEW_MAIL), 0u);
  deliver(user, "polled");
  ASSERT_TRUE(recorder().wait([&] { return !recorder().deliveries.empty(); }));
  EXPECT_EQ(recorder().count("poll", NEW_MAIL), 1u);
}

TEST_F(WatcherLive, StartTwiceRunsOneWatcherAndStopEndsIt) {
  const auto user = bed.add_user("twice");
  add_account("twice", bed.host, bed.imaps_port, user);
  start_watchers();
  start_watchers();
  wait_until_watching("twice");
  deliver(user, "once");
  ASSERT_TRUE(recorder().wait([&] { return recorder().count("twice", NEW_MAIL) >= 1; }));
  recorder().wait([&] { return recorder().count("twice", NEW_MAIL) >= 2; }, 1s);
  EXPECT_EQ(recorder().count("twice", NEW_MAIL), 1u) << "a second watcher would report it twice";

  stop_watcher("twice");
  recorder().clear();
  deliver(user, "unwatched");
  EXPECT_FALSE(recorder().wait([&] { return recorder().count("twice", NEW_MAIL) > 0; }, 1500ms));
}

TEST_F(WatcherLive, WrongPasswordOrAnUnreadableListWaitsTheLongDelayAndRemovedAccountEnds) {
  const auto user = bed.add_user("wrongpw");
  add_account("wrongpw", bed.host, bed.imaps_port, user);
  ASSERT_TRUE(credentials_.write_secret("wrongpw", "not the password").ok());
  auto task = start_task("wrongpw");
  EXPECT_EQ(wait_delays(1).at(0), limits().auth_retry);
  task.abort();
  EXPECT_TRUE(join(task));

  auto gone = start_task("no-such-account");
  EXPECT_TRUE(join(gone)) << "noAccount ends the watcher for good";

  // A list that cannot be read does not say the account was removed.
  std::ofstream(data_dir_join("accounts.json")) << "[";
  auto blind = start_task("wrongpw");
  EXPECT_EQ(wait_delays(2).at(1), limits().auth_retry);
  blind.abort();
  EXPECT_TRUE(join(blind));
}

// A move the pooled connection left half done (copied, originals not yet
// deleted) while nobody uses the account: once the server drops every
// connection and the watcher's is open again, the move is finished.
TEST_F(WatcherLive, AMoveLeftHalfDoneIsFinishedWhenTheConnectionIsBack) {
  auto slow = limits();
  slow.idle_cycle = 120s;  // no cycle ends on its own within the test
  configure(slow);
  const auto user = bed.add_user("halfmove");
  bed.fill(user, "INBOX", 3);
  FaultProxy proxy(bed.host, bed.imap_port, TlsFiles{bed.server_cert, bed.server_key});
  add_account("halfmove", proxy.host(), proxy.port(), user);
  auto uids_in = [&](const std::string& folder) {
    return search_numbers_of(
        imap_commands_in(bed.host, bed.imaps_port, user.name, user.password, folder, {"UID SEARCH ALL"})[0]);
  };
  start_watchers();
  wait_until_watching("halfmove");

  proxy.cut_at(R"(\S+ UID STORE .*)", false);
  auto moved = boost::asio::co_spawn(
                   boost::asio::make_strand(runtime_.executor()),
                   [this]() -> boost::asio::awaitable<Result<void>> {
                     auto hold = co_await session_for_account("halfmove", pool_);
                     if (!hold) co_return std::move(hold).error();
                     auto selected = co_await ensure_selected(**hold, "INBOX");
                     if (!selected) co_return std::move(selected).error();
                     std::vector<std::uint32_t> uids{1, 2, 3};
                     std::string target = "Archive";
                     co_return co_await copy_then_delete(**hold, std::move(uids), std::move(target),
                                                         hold->unfinished_moves());
                   },
                   boost::asio::use_future)
                   .get();
  ASSERT_TRUE(proxy.has_cut());
  ASSERT_FALSE(moved.ok());
  const std::vector<std::uint32_t> originals{1, 2, 3};
  const auto inbox_has_originals = [&] {
    const auto inbox = uids_in("INBOX");
    return std::search(inbox.begin(), inbox.end(), originals.begin(), originals.end()) != inbox.end();
  };
  ASSERT_TRUE(inbox_has_originals());
  ASSERT_EQ(uids_in("Archive").size(), 3u);

  proxy.kick();
  for (int i = 0; i < 100 && inbox_has_originals(); ++i) std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(inbox_has_originals());
  EXPECT_EQ(uids_in("Archive").size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(unfinished_moves_path("halfmove")));
}

// Scripted servers over TLS with the testbed's certificate.
class WatcherScripted : public WatcherLive {
 protected:
  FakeServerOptions tls() {
    FakeServerOptions options;
    options.tls = TlsFiles{bed.server_cert, bed.server_key};
    options.tls_from_start = true;
    return options;
  }

  static std::string login(const std::string& capabilities, std::uint32_t uidnext, std::uint32_t exists) {
    return "S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY IMAP4rev1 AUTH=PLAIN\nS: c1 OK done\n"
           "C~: c2 LOGIN .*\nS: c2 OK in\nC: c3 CAPABILITY\nS: * CAPABILITY IMAP4rev1 " +
           capabilities + "\nS: c3 OK done\nC: c4 SELECT INBOX\nS: * " + std::to_string(exists) +
           " EXISTS\n" +
           (uidnext ? "S: * OK [UIDNEXT " + std::to_string(uidnext) + "] next\n" : std::string()) +
           "S: c4 OK [READ-WRITE] done\n";
  }

  static std::string fetch_line(std::uint32_t seq, std::uint32_t uid, const std::string& flags) {
    return "S: * " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags +
           ") INTERNALDATE \"13-Dec-2026 10:00:00 +0000\" RFC822.SIZE 120 BODYSTRUCTURE (\"TEXT\" \"PLAIN\" "
           "(\"CHARSET\" \"UTF-8\") NIL NIL \"7BIT\" 5 1 NIL NIL NIL NIL))\n";
  }

  static constexpr const char* FETCH_ITEMS =
      " (UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (DATE FROM TO CC SUBJECT "
      "MESSAGE-ID IN-REPLY-TO REFERENCES)])";
};

TEST_F(WatcherScripted, NewMailDuringIdleIsFetchedFromNextUid) {
  // The EXISTS comes in the same packet as the continuation; the range 500:*
  // also returns an older message (the highest UID), which is not new.
  FakeServer server(
      {login("IDLE", 500, 3) + "C: c5 IDLE\nR: + idling\\r\\n* 5 EXISTS\\r\\n\nC: DONE\nS: c5 OK done\n" +
       "C: c6 UID FETCH 500:*" + FETCH_ITEMS + "\n" + fetch_line(3, 499, "\\Seen") + fetch_line(4, 500, "") +
       fetch_line(5, 501, "\\Seen") + "S: c6 OK done\n" +
       "C: c7 IDLE\nS: + idling\nS: * 6 EXISTS\nC: DONE\nS: c7 OK done\n" + "C: c8 UID FETCH 502:*" +
       FETCH_ITEMS + "\n" + fetch_line(5, 501, "\\Seen") + "S: c8 OK done\n" + "C: c9 IDLE\nS: + idling\n"},
      tls());
  add_account("scripted", server.host(), server.port(), bed.user1);
  auto task = start_task("scripted");
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  task.abort();
  EXPECT_TRUE(join(task));
  std::lock_guard guard(recorder().lock);
  EXPECT_EQ(recorder().count("scripted", NEW_MAIL), 1u) << "the second fetch found only the old message";
  ASSERT_EQ(recorder().deliveries.size(), 1u);
  EXPECT_EQ(recorder().deliveries[0].uids, std::vector<std::uint32_t>{500});
}

TEST_F(WatcherScripted, AMessageTheFolderCacheHasAsSeenIsNotAnnounced) {
  // Opened in this program already; the server still reports it unseen.
  MessageSummary opened;
  opened.accountId = "cached";
  opened.folder = "INBOX";
  opened.uid = 41;
  opened.seen = true;
  FolderCache cache{.uidValidity = 1, .highestUid = 41, .messages = {opened}, .total = 1};
  write_folder_cache("cached", "INBOX", cache);
  FakeServer server({login("IDLE", 40, 2) + "C: c5 IDLE\nS: + idling\nS: * 4 EXISTS\nC: DONE\nS: c5 OK done\n" +
                     "C: c6 UID FETCH 40:*" + FETCH_ITEMS + "\n" + fetch_line(3, 40, "") + fetch_line(4, 41, "") +
                     "S: c6 OK done\nC: c7 IDLE\nS: + idling\n"},
                    tls());
  add_account("cached", server.host(), server.port(), bed.user1);
  auto task = start_task("cached");
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  task.abort();
  EXPECT_TRUE(join(task));
  std::lock_guard guard(recorder().lock);
  ASSERT_EQ(recorder().deliveries.size(), 1u);
  EXPECT_EQ(recorder().deliveries[0].uids, std::vector<std::uint32_t>{40});
}

TEST_F(WatcherScripted, BackOffGrowsAndResetsAfterASuccess) {
  // Three refused connections, one that logs in and then breaks, one more refusal.
  backoff_stop_after_ = 5;
  FakeServer server({"X", "X", "X", login("IDLE", 10, 0) + "C: c5 IDLE\nS: + idling\nX", "X"}, tls());
  add_account("backoff", server.host(), server.port(), bed.user1);
  auto task = start_task("backoff");
  const auto delays = wait_delays(5);
  EXPECT_EQ(delays, (std::vector<Clock::duration>{1ms, 2ms, 4ms, 1ms, 2ms}));
  task.abort();
  EXPECT_TRUE(join(task)) << "aborted during a back-off wait";
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST_F(WatcherScripted, ReconnectionReportsWhatArrivedMeanwhile) {
  // After a broken connection the watcher reports a change and fetches from
  // where it stopped; only the unseen, non-draft message reaches the sink.
  FakeServer server({login("IDLE", 40, 2) + "C: c5 IDLE\nS: + idling\nX",
                     login("IDLE", 43, 4) + "C: c5 UID FETCH 40:*" + FETCH_ITEMS + "\n" +
                         fetch_line(3, 40, "") + fetch_line(4, 41, "\\Draft") + fetch_line(5, 42, "\\Seen") +
                         "S: c5 OK done\nC: c6 IDLE\nS: + idling\n"},
                    tls());
  add_account("reconnect", server.host(), server.port(), bed.user1);
  auto task = start_task("reconnect");
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  task.abort();
  EXPECT_TRUE(join(task));
  std::lock_guard guard(recorder().lock);
  EXPECT_EQ(recorder().count("reconnect", FOLDER_CHANGED), 1u);
  EXPECT_EQ(recorder().count("reconnect", NEW_MAIL), 1u);
  EXPECT_EQ(recorder().deliveries[0].uids, std::vector<std::uint32_t>{40});
}

TEST_F(WatcherScripted, StopEndsAWatcherPromptlyInIdleAndWhileConnecting) {
  FakeServer idle({login("IDLE", 5, 0) + "C: c5 IDLE\nS: + idling\nS: * 1 EXISTS\nC: DONE\nS: c5 OK done\n" +
                   "C: c6 UID FETCH 5:*" + FETCH_ITEMS + "\n" + fetch_line(1, 5, "") + "S: c6 OK done\n" +
                   "C: c7 IDLE\nS: + idling\n"},
                  tls());
  add_account("in-idle", idle.host(), idle.port(), bed.user1);
  start_watchers();
  ASSERT_TRUE(recorder().wait([&] { return !recorder().deliveries.empty(); }));
  std::this_thread::sleep_for(100ms);  // the next IDLE follows the report at once
  const auto start = Clock::now();
  stop_watcher("in-idle");
  EXPECT_EQ(idle.finish(2s), std::vector<std::string>{});
  EXPECT_LT(Clock::now() - start, 2s) << "the connection closed long before the 10 s cycle would end";

  SilentListener silent;
  add_account("connecting", "127.0.0.1", silent.port(), bed.user1);
  auto connecting = start_task("connecting");
  std::this_thread::sleep_for(50ms);  // into the TLS handshake, which never completes
  connecting.abort();
  EXPECT_TRUE(join(connecting, 2s));
}

}  // namespace
}  // namespace tw::test
