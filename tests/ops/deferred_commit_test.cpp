/*
 * Checks the delayed commit of sends and bulk actions: the undo window, undo against commit, the
 * flush, and what each outcome reports. The fixture hands the code under test a fake send and a
 * fake bulk step, which record the call and then run send_outcome_ or bulk_outcome_, so a test
 * scripts success, failure or a stall by replacing those. Results come back through one sink into
 * the process-wide Events, where the test thread waits for them. Since operations and events
 * outlive a single test, SetUp clears the events and TearDown flushes what is still pending.
 */
#include "ops/deferred_commit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "async/pending_wait.hpp"
#include "async/runtime.hpp"
#include "drafts/local_drafts.hpp"
#include "sinks/event_sinks.hpp"
#include "store/data_dir.hpp"
#include "support/held_clock.hpp"
#include "support/polling.hpp"
#include "support/record_printer.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Every opDone the sink saw, for the whole test program (the sink is set once).
struct Events {
  // Guards `done`, which the sink fills while the test thread waits or reads; `changed` is
  // notified after each addition.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<mail_event::OpDone> done;

  void clear() {
    std::lock_guard guard(lock);
    done.clear();
  }
  // Returns a copy of what has arrived, which can be fewer than `count` when the limit runs out,
  // or more, so callers check the size themselves. A limit of 0 ms makes it a plain look at the
  // events so far.
  std::vector<mail_event::OpDone> wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, limit, [&] { return done.size() >= count; });
    return done;
  }
};

Events& events() {
  static Events e;
  return e;
}

class DeferredCommit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The sink outlives each fixture, so it captures nothing and reaches its storage through
    // events().
    install_mail_event_sink([](const MailEvent& event) {
      if (const auto* done = std::get_if<mail_event::OpDone>(&event)) {
        std::lock_guard guard(events().lock);
        events().done.push_back(*done);
        events().changed.notify_all();
      }
    });
  }

  // The data directory is redirected before anything is scheduled, so that local drafts land in
  // scratch_. The process id and the test name keep parallel runs apart, and remove_all clears
  // what an earlier process with the same id may have left.
  void SetUp() override {
    events().clear();
    scratch_ = std::filesystem::temp_directory_path() /
               ("tw-ops-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_);
    data_dir_.emplace(scratch_);
    configure(50ms);
  }

  void TearDown() override {
    // Nothing of this test may still be pending for the next one.
    run(ops_flush_all());
    EXPECT_TRUE(ops_idle());
    // The settings made by configure() hold lambdas that capture `this`, and the fixture is
    // destroyed after TearDown. They are replaced only after the flush, which still needs them to
    // run the pending commits.
    configure_commits({});
    data_dir_.reset();
    std::filesystem::remove_all(scratch_);
  }

  // Can be called again within a test to change the timing. A flush looks up to `flush_rounds`
  // times, `poll` apart, so the defaults let it wait about 600 x 5 ms = 3 s before it gives up.
  void configure(Clock::duration window, unsigned flush_rounds = 600, Clock::duration poll = 5ms) {
    CommitSettings settings;
    settings.undo_window = window;
    settings.flush_poll = poll;
    settings.flush_rounds = flush_rounds;
    settings.executor = runtime_.executor();
    settings.send = [this](const Draft& draft, SendAccepted accepted) -> boost::asio::awaitable<Result<SentOutcome>> {
      ++sends_;
      // The outcome is looked up at each call, so a test may replace send_outcome_ after
      // configure(). It must not do so while an earlier call is suspended: a coroutine lambda
      // reads its captures from the stored function object, which the assignment destroys.
      auto call = send_outcome_(draft, std::move(accepted));
      co_return co_await std::move(call);
    };
    settings.bulk = [this](const std::vector<MessageRef>& messages,
                           const BulkAction& action) -> boost::asio::awaitable<Result<BulkOutcome>> {
      {
        // The inner scope ends before the co_await. A mutex held across a suspension could be
        // unlocked on a different thread, and bulk_call_count() would block for as long as a test
        // stalls the step.
        std::lock_guard guard(bulk_lock_);
        bulk_calls_.push_back({messages, action});
      }
      auto call = bulk_outcome_(messages, action);
      co_return co_await std::move(call);
    };
    configure_commits(settings);
  }

  // Runs the coroutine on a strand of its own and blocks the test thread until its value is there.
  // The lambda refers to `promise` and `call` on this stack frame, so the function must not return
  // before the result has come. Never call it for something that the test thread itself has to
  // release later.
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
  // A promise of void has no value to set, hence the separate overload. The future also rethrows
  // here whatever the coroutine throws.
  void run(boost::asio::awaitable<void> call) {
    boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), std::move(call),
                          boost::asio::use_future)
        .get();
  }

  std::size_t bulk_call_count() {
    std::lock_guard guard(bulk_lock_);
    return bulk_calls_.size();
  }

  static boost::asio::awaitable<Result<BulkOutcome>> succeed() { co_return BulkOutcome{}; }
  static boost::asio::awaitable<Result<SentOutcome>> sent() { co_return SentOutcome{}; }

  // Never destroyed: delayed commits of long windows still wait on it when a
  // test ends, and they go with the process.
  static Runtime& test_runtime() {
    static auto* runtime = new Runtime(3);
    return *runtime;
  }
  Runtime& runtime_ = test_runtime();
  std::filesystem::path scratch_;
  std::optional<DataDirOverride> data_dir_;
  std::atomic<int> sends_{0};
  // By default the server takes the message at once and the send succeeds. An outcome that stands
  // for a refusal returns without calling `accepted`.
  std::function<boost::asio::awaitable<Result<SentOutcome>>(const Draft&, SendAccepted)> send_outcome_ =
      [](const Draft&, const SendAccepted& accepted) {
        accepted();
        return sent();
      };
  std::function<boost::asio::awaitable<Result<BulkOutcome>>(const std::vector<MessageRef>&, const BulkAction&)>
      bulk_outcome_ = [](const std::vector<MessageRef>&, const BulkAction&) { return succeed(); };
  std::mutex bulk_lock_;
  std::vector<pending::Bulk> bulk_calls_;
};

// All references share one account and folder, so the uid alone tells messages apart within a
// test.
std::vector<MessageRef> inbox(std::initializer_list<std::uint32_t> uids) {
  std::vector<MessageRef> refs;
  for (auto uid : uids) refs.push_back(MessageRef{"acc", "INBOX", uid});
  return refs;
}

// Carries over the three fields that identify a message. Passed through filter_pending, the page
// shows how many of `refs` are hidden: none are left while their operation is pending, all of them
// once it is over.
MessagePage page_of(const std::vector<MessageRef>& refs) {
  MessagePage page;
  page.total = static_cast<std::uint32_t>(refs.size());
  for (const auto& r : refs) {
    MessageSummary s;
    s.accountId = r.accountId;
    s.folder = r.folder;
    s.uid = r.uid;
    page.messages.push_back(s);
  }
  return page;
}

// 36 characters: lower-case hexadecimal digits in groups 8-4-4-4-12, version 4.
bool is_uuid_v4_text(const std::string& id) {
  // Index 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen), where
  // the version stands.
  if (id.size() != 36 || id[14] != '4') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    // Rejects both a missing hyphen at the four fixed places and an extra one anywhere else.
    if (hyphen != (c == '-')) return false;
    if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The id also selects the file of the local copy, through draft_path(), so tests use it to look
// for that copy.
Draft draft_named(std::string id) {
  Draft draft;
  draft.id = std::move(id);
  draft.accountId = "acc";
  draft.to = {"bob@example.test"};
  draft.subject = "Hi";
  return draft;
}

TEST_F(DeferredCommit, BulkCommitsAfterTheWindowWithOpDone) {
  // Held: a loaded machine must not let the window pass before the look.
  test::HeldClock clock;
  const auto refs = inbox({1, 2});
  auto handle = run(mail_bulk(refs, bulk::Delete{}));
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(is_uuid_v4_text(handle->opId)) << handle->opId;
  EXPECT_EQ(handle->delayMs, 50u);
  EXPECT_TRUE(filter_pending(page_of(refs)).messages.empty()) << "hidden at once";
  EXPECT_FALSE(ops_idle());

  // Exactly the window that SetUp configured, so the commit becomes due here and not earlier.
  clock.move_on(50ms);
  const auto done = events().wait_for(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (mail_event::OpDone{handle->opId, OpKind::bulk, true, std::nullopt}));
  ASSERT_EQ(bulk_call_count(), 1u);
  EXPECT_EQ(bulk_calls_[0], (pending::Bulk{refs, bulk::Delete{}}));
  // Looked at straight after the event and without a flush: the messages have to be unhidden
  // before opDone goes out, or a window that reloads on the event would still miss them.
  EXPECT_EQ(filter_pending(page_of(refs)).messages.size(), 2u) << "visible again after the commit";
}

TEST_F(DeferredCommit, TwoSchedulesGiveDifferentIds) {
  // With an hour's window neither send commits during the test; TearDown's flush commits both. The
  // handle gives the window in milliseconds: 1 h = 3,600 s = 3,600,000 ms.
  configure(1h);
  const auto first = mail_send(draft_named("d1"));
  const auto second = mail_send(draft_named("d2"));
  EXPECT_NE(first.opId, second.opId);
  EXPECT_EQ(first.delayMs, 3'600'000u);
}

TEST_F(DeferredCommit, TheUndoWindowIsFiveSecondsUnlessATestShortensIt) {
  // undo_window is left untouched, so the 5000 ms expected below is the default of CommitSettings
  // itself.
  CommitSettings standard;
  standard.executor = runtime_.executor();
  standard.send = [](const Draft&, const SendAccepted&) { return sent(); };
  standard.bulk = [](const std::vector<MessageRef>&, const BulkAction&) { return succeed(); };
  configure_commits(standard);
  const auto send = mail_send(draft_named("d-standard"));
  const auto bulk = run(mail_bulk(inbox({9}), bulk::Delete{}));
  EXPECT_EQ(send.delayMs, 5000u);
  ASSERT_TRUE(bulk.ok());
  EXPECT_EQ(bulk->delayMs, 5000u);
  // Both are undone within their five seconds, which leaves TearDown nothing to commit.
  EXPECT_TRUE(mail_undo(send.opId).ok());
  EXPECT_TRUE(mail_undo(bulk->opId).ok());
}

TEST_F(DeferredCommit, UndoBeforeTheWindowReturnsTheDraftAndEmitsNothing) {
  // Time stands still from here on, so however slow the machine is, both undos come before their
  // 100 ms are over.
  test::HeldClock clock;
  configure(100ms);
  const auto draft = draft_named("draft-undo");
  const auto handle = mail_send(draft);
  auto undone = mail_undo(handle.opId);
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(undone->draft, draft);
  EXPECT_TRUE(std::filesystem::exists(draft_path("draft-undo"))) << "the local copy stays";

  const auto bulk_handle = run(mail_bulk(inbox({4}), bulk::Archive{}));
  ASSERT_TRUE(mail_undo(bulk_handle->opId).ok());
  EXPECT_EQ(filter_pending(page_of(inbox({4}))).messages.size(), 1u);

  clock.move_on(300ms);  // three windows: the aborted delayed commits would have run
  EXPECT_TRUE(events().wait_for(1, 0ms).empty());
  EXPECT_EQ(sends_.load(), 0);
  EXPECT_EQ(bulk_call_count(), 0u);
  EXPECT_TRUE(ops_idle());
}

TEST_F(DeferredCommit, UndoAfterTheClaimIsAlreadyDone) {
  configure(1h);
  // Keeps the bulk step suspended, which holds the operation in the state between its claim and
  // its end for as long as the checks need.
  auto release = PendingWait::create();
  std::atomic<bool> started{false};
  bulk_outcome_ = [&](const std::vector<MessageRef>&,
                      const BulkAction&) -> boost::asio::awaitable<Result<BulkOutcome>> {
    started = true;
    co_await release->wait();
    co_return BulkOutcome{};
  };
  const auto handle = run(mail_bulk(inbox({5}), bulk::Spam{}));
  // Spawned detached and not through run(): run() would block this thread until the commit ends,
  // and the commit ends only after the release->complete() further down.
  boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), ops_commit_task(handle.value().opId),
                        boost::asio::detached);
  // Once the bulk step has started the operation is certainly claimed, so the undo below cannot
  // win by being early.
  ASSERT_TRUE(test::came("the commit's bulk step", [&] { return started.load(); }));

  auto undone = mail_undo(handle->opId);
  ASSERT_FALSE(undone.ok());
  EXPECT_EQ(undone.error(), command_error_new(ErrorCode::unknown, "already done", ErrorKind::alreadyDone));
  EXPECT_FALSE(ops_idle()) << "counted in flight while the commit runs";
  EXPECT_TRUE(filter_pending(page_of(inbox({5}))).messages.empty()) << "still hidden while committing";

  release->complete();
  ASSERT_EQ(events().wait_for(1).size(), 1u);
  // The commit counts itself out right after its event.
  run(ops_flush_all());
  EXPECT_TRUE(ops_idle());
}

// Three parties compete for each of the 200 operations: the undo thread and two commit tasks. Only
// the first to claim an id may act on it. The window of an hour keeps the regular delayed commit
// out of the race.
TEST_F(DeferredCommit, UndoRacingTheCommitNeverCommitsTwice) {
  configure(1h);
  constexpr int OPS = 200;
  std::vector<std::string> ids;
  for (int i = 0; i < OPS; ++i)
    ids.push_back(run(mail_bulk(inbox({static_cast<std::uint32_t>(i + 1)}), bulk::Delete{}))->opId);

  // A flush and an undo for every id, each from its own side, at the same time.
  std::atomic<int> undone{0};
  std::thread undoer([&] {
    for (const auto& id : ids)
      if (mail_undo(id).ok()) ++undone;
  });
  for (const auto& id : ids)
    boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), ops_commit_task(id),
                          boost::asio::detached);
  for (const auto& id : ids)
    boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), ops_commit_task(id),
                          boost::asio::detached);
  // After the join the number of undos is final; the flush then waits for commits still in flight,
  // so the number of bulk calls is final too.
  undoer.join();
  run(ops_flush_all());

  const auto committed = static_cast<int>(bulk_call_count());
  // Each operation ends on exactly one side. With 150 undone there must be 50 bulk calls: a larger
  // sum means that something was committed twice or both undone and committed, a smaller one that
  // an operation was lost.
  EXPECT_EQ(committed + undone.load(), OPS);
  EXPECT_EQ(events().wait_for(static_cast<std::size_t>(committed)).size(),
            static_cast<std::size_t>(committed));
  // The total alone would miss one id reported twice while another is never reported, so events
  // are also counted per id.
  std::map<std::string, int> per_id;
  for (const auto& done : events().done) ++per_id[done.opId];
  for (const auto& [id, count] : per_id) EXPECT_EQ(count, 1) << id;
  EXPECT_TRUE(ops_idle());
}

TEST_F(DeferredCommit, FlushCommitsEverythingConcurrentlyAndReturnsWhenIdle) {
  configure(1h);
  constexpr std::size_t OPS = 4;
  // Each commit waits until all have started: they can only finish when they
  // run side by side.
  std::atomic<std::size_t> started{0};
  auto all_started = PendingWait::create();
  bulk_outcome_ = [&](const std::vector<MessageRef>&,
                      const BulkAction&) -> boost::asio::awaitable<Result<BulkOutcome>> {
    // The fourth start opens the gate for all. Were the flush to commit one after another,
    // `started` would stay at 1, the first commit would never end and the flush would give up with
    // operations still in flight.
    if (++started == OPS) all_started->complete();
    // Each commit waits on a timer between looks, which frees its thread for the commits that have
    // yet to start.
    while (!all_started->succeeded()) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return BulkOutcome{};
  };
  for (std::uint32_t i = 0; i < OPS; ++i) (void)run(mail_bulk(inbox({i + 10}), bulk::Delete{}));

  run(ops_flush_all());
  EXPECT_TRUE(ops_idle());
  EXPECT_EQ(events().wait_for(OPS, 0ms).size(), OPS) << "every opDone came before the flush returned";
}

TEST_F(DeferredCommit, FlushWithNothingPendingReturnsAtOnceAndGivesUpAtTheCap) {
  run(ops_flush_all());

  // Five rounds of 10 ms give the cap of 50 ms that the elapsed time is checked against.
  configure(1h, 5, 10ms);
  auto never = PendingWait::create();
  bulk_outcome_ = [&](const std::vector<MessageRef>&,
                      const BulkAction&) -> boost::asio::awaitable<Result<BulkOutcome>> {
    co_await never->wait();
    co_return BulkOutcome{};
  };
  (void)run(mail_bulk(inbox({1}), bulk::Delete{}));
  const auto start = Clock::now();
  run(ops_flush_all());
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_FALSE(ops_idle());
  // Lets the stalled commit end, since TearDown's flush would otherwise reach the cap again and
  // find the operations not idle.
  never->complete();
  ASSERT_EQ(events().wait_for(1).size(), 1u);
}

TEST_F(DeferredCommit, FailedBulkLogsReportsAndUnhides) {
  bulk_outcome_ = [](const std::vector<MessageRef>&,
                     const BulkAction&) -> boost::asio::awaitable<Result<BulkOutcome>> {
    co_return command_error_new(ErrorCode::noFolder, "Archive");
  };
  const auto refs = inbox({7, 8});
  ::testing::internal::CaptureStderr();
  const auto handle = run(mail_bulk(refs, bulk::Archive{}));
  const auto done = events().wait_for(1);
  // The event arrives shortly before the commit is over; the flush waits for the rest, so the
  // captured text covers the whole commit.
  run(ops_flush_all());
  const auto log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(done.size(), 1u);
  // A failed bulk carries the code and the detail of its error. The empty field between them is
  // for the copy to Sent, which only a send can have.
  EXPECT_EQ(done[0], (mail_event::OpDone{handle->opId, OpKind::bulk, false, ErrorCode::noFolder, std::nullopt,
                                         "Archive"}));
  EXPECT_EQ(log, "[ops] Bulk: NoFolder: Archive\n");
  EXPECT_EQ(filter_pending(page_of(refs)).messages.size(), 2u);
}

// A move whose connection broke and whose server could not be reached again
// has not failed: the event says so, and nothing is logged as a failure.
TEST_F(DeferredCommit, AnUnconfirmedBulkIsReportedAsSuchNotAsAFailure) {
  bulk_outcome_ = [](const std::vector<MessageRef>&,
                     const BulkAction&) -> boost::asio::awaitable<Result<BulkOutcome>> {
    co_return BulkOutcome{true};
  };
  const auto refs = inbox({7, 8});
  ::testing::internal::CaptureStderr();
  const auto handle = run(mail_bulk(refs, bulk::Archive{}));
  const auto done = events().wait_for(1);
  run(ops_flush_all());
  const auto log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(done.size(), 1u);
  // The last field takes over the flag of BulkOutcome{true}, while the success field stays true
  // and no error code is set.
  EXPECT_EQ(done[0], (mail_event::OpDone{handle->opId, OpKind::bulk, true, std::nullopt, std::nullopt, std::nullopt, true}));
  EXPECT_EQ(log, "");
}

TEST_F(DeferredCommit, SendDeletesTheLocalDraftOnlyOnSuccessAndTellsOfAMissingSentCopy) {
  struct Case {
    const char* id;
    std::optional<CommandError> failure;
    std::optional<CommandError> sent_copy_failure;
    bool draft_stays;
    const char* log;
  };
  // The server's acceptance alone decides about the draft. The two refused cases keep it and log a
  // line; the three accepted ones lose it, even where the copy to Sent failed, and such a failure
  // shows up in the event but not in the log.
  const Case cases[] = {
      {"sent", std::nullopt, std::nullopt, false, ""},
      {"refused", command_error_new(ErrorCode::smtpRejected, "550 no such user"), std::nullopt, true,
       "[ops] Send: SmtpRejected: 550 no such user\n"},
      {"sent-without-copy", std::nullopt, command_error_new(ErrorCode::noFolder, "Mailbox doesn't exist: Sent"),
       false, ""},
      // The kind goes with the failure to the window, for the send and for its copy.
      {"refused-address", command_error_new(ErrorCode::smtpRejected, "bob: Invalid input", ErrorKind::addressRefused),
       std::nullopt, true, "[ops] Send: SmtpRejected: bob: Invalid input\n"},
      {"sent-without-password", std::nullopt,
       command_error_new(ErrorCode::storage, "Platform secure storage failure: locked", ErrorKind::passwordStore),
       false, ""},
  };
  for (const auto& c : cases) {
    // Without this, wait_for(1) would return at once with the event of the previous case.
    events().clear();
    send_outcome_ = [&](const Draft&, SendAccepted accepted) -> boost::asio::awaitable<Result<SentOutcome>> {
      // Returns before accepted() is called, which is what makes the draft stay.
      if (c.failure) co_return *c.failure;
      accepted();
      co_return SentOutcome{c.sent_copy_failure};
    };
    ::testing::internal::CaptureStderr();
    const auto handle = mail_send(draft_named(c.id));
    // The local copy has to exist by the time mail_send returns, well before the outcome is known.
    EXPECT_TRUE(std::filesystem::exists(draft_path(c.id))) << c.id;
    const auto done = events().wait_for(1);
    const auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(done.size(), 1u) << c.id;
    // The expected copy failure takes over code, detail and kind, and stays empty when the copy
    // worked or the send itself was refused.
    std::optional<mail_event::SentCopyFailure> sent_copy;
    if (c.sent_copy_failure) {
      sent_copy = {c.sent_copy_failure->code, c.sent_copy_failure->detail, c.sent_copy_failure->kind};
    }
    EXPECT_EQ(done[0],
              (mail_event::OpDone{handle.opId, OpKind::send, !c.failure,
                                  c.failure ? std::optional(c.failure->code) : std::nullopt, sent_copy,
                                  c.failure ? c.failure->detail : std::nullopt, std::nullopt,
                                  c.failure ? c.failure->kind : std::nullopt}))
        << c.id;
    EXPECT_EQ(std::filesystem::exists(draft_path(c.id)), c.draft_stays) << c.id;
    EXPECT_EQ(log, c.log) << c.id;
  }
}

// The program may end at any moment after the server has taken the message,
// as the copy to Sent and the other steps run: the local draft is gone by
// then, however those steps end, so the next start offers no draft to send
// again.
TEST_F(DeferredCommit, TheLocalDraftGoesOnceTheServerHasTakenTheMessage) {
  struct Case {
    const char* id;
    bool throws;  // a step after the acceptance fails outright
  };
  for (const Case c : {Case{"copy-fails", false}, Case{"step-throws", true}}) {
    events().clear();
    auto steps_after = PendingWait::create();
    std::atomic<bool> accepted_once{false};
    send_outcome_ = [&](const Draft&, SendAccepted accepted) -> boost::asio::awaitable<Result<SentOutcome>> {
      accepted();
      // Set after accepted() has returned, so once the test sees it the removal of the draft must
      // already have happened.
      accepted_once = true;
      co_await steps_after->wait();
      if (c.throws) throw std::runtime_error("follow-up step failed");
      co_return SentOutcome{command_error_new(ErrorCode::unreachable, "connection closed")};
    };
    ::testing::internal::CaptureStderr();
    const auto handle = mail_send(draft_named(c.id));
    const auto accepted = test::came("the send's acceptance", [&] { return accepted_once.load(); });
    // A failed ASSERT leaves the test at once. The capture has to be ended first, because
    // GoogleTest allows only one stderr capture at a time and the next test to start one would
    // abort.
    if (!accepted) (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(accepted) << c.id;
    EXPECT_FALSE(std::filesystem::exists(draft_path(c.id))) << c.id << ": gone before the follow-up steps end";
    // The draft is gone while the operation still runs, so its removal cannot be a result of the
    // final event.
    EXPECT_TRUE(events().wait_for(1, 0ms).empty()) << c.id;
    steps_after->complete();
    const auto done = events().wait_for(1);
    (void)::testing::internal::GetCapturedStderr();
    // Holds for the throwing case as well: an exception after the acceptance must still end in one
    // opDone, or the window would wait for it forever.
    ASSERT_EQ(done.size(), 1u) << c.id;
    EXPECT_EQ(done[0].opId, handle.opId);
    EXPECT_FALSE(std::filesystem::exists(draft_path(c.id))) << c.id;
  }
}

TEST_F(DeferredCommit, SeenAndFlaggedRunAtOnceAndHideNothing) {
  // With a window of an hour, the bulk call counted right after run() can only come from immediate
  // execution.
  configure(1h);
  const auto refs = inbox({1, 2, 3});
  auto seen = run(mail_bulk(refs, bulk::Seen{false}));
  ASSERT_TRUE(seen.ok());
  // An empty id and no delay: the action has already run, so there is nothing to undo.
  EXPECT_EQ(*seen, (OpHandle{"", 0}));
  EXPECT_EQ(bulk_call_count(), 1u);
  EXPECT_EQ(filter_pending(page_of(refs)).messages.size(), 3u);
  EXPECT_TRUE(ops_idle());

  bulk_outcome_ = [](const std::vector<MessageRef>&,
                     const BulkAction&) -> boost::asio::awaitable<Result<BulkOutcome>> {
    co_return command_error_new(ErrorCode::unreachable, "connection refused");
  };
  // With no delay the caller is still there to take the error, so it comes back as the result and
  // no opDone is sent.
  auto flagged = run(mail_bulk(refs, bulk::Flagged{true}));
  ASSERT_FALSE(flagged.ok());
  EXPECT_EQ(flagged.error(), command_error_new(ErrorCode::unreachable, "connection refused"));
  EXPECT_TRUE(events().wait_for(1, 50ms).empty());
}

}  // namespace
}  // namespace tw
