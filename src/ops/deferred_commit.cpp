#include "ops/deferred_commit.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "drafts/local_drafts.hpp"
#include "mail/owed_sends.hpp"
#include "ops/op_runners.hpp"
#include "sinks/event_sinks.hpp"
#include "store/diagnostic.hpp"
#include "store/random_id.hpp"

namespace tw {
namespace {

std::mutex settings_lock;

CommitSettings& stored_settings() {
  static auto* settings = new CommitSettings();
  return *settings;
}

CommitSettings current_settings() {
  std::lock_guard guard(settings_lock);
  auto settings = stored_settings();
  if (!settings.executor) settings.executor = Runtime::shared().executor();
  if (!settings.send) settings.send = default_send_runner();
  if (!settings.bulk) settings.bulk = default_bulk_runner();
  return settings;
}

// A version 4 UUID in its hyphenated text form (8-4-4-4-12).
std::string new_op_id() {
  const auto simple = uuid_simple();
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < simple.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += simple[i];
  }
  return id;
}

std::uint64_t window_ms(const CommitSettings& settings) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(settings.undo_window).count());
}

void start_commit(const boost::asio::any_io_executor& executor, std::string id) {
  spawn(executor, [id = std::move(id)]() { return ops_commit_task(id); });
}

boost::asio::awaitable<void> wait_for(Clock::duration duration) {
  Timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Counts the claimed operation out once its commit has reported, also when
// the commit is torn down by the runtime's end.
struct InFlightRelease {
  ~InFlightRelease() { PendingOps::shared().finish_commit(); }
};

// What a commit that did not fail has to tell besides that.
struct CommitNotes {
  std::optional<CommandError> sent_copy_failure;
  bool unconfirmed = false;
  // Cut off with nothing to finish it: reported as failed, and unconfirmed.
  std::optional<CommandError> unrecorded;
};

boost::asio::awaitable<Result<CommitNotes>> run_operation(const CommitSettings& settings,
                                                          const PendingOperation& operation) {
  if (const auto* send = std::get_if<pending::Send>(&operation)) {
    // A local copy that outlived the server's acceptance would be offered
    // for restore, and sent again, after a crash in the steps that follow.
    auto call = settings.send(send->draft, [id = send->draft.id] { delete_local_draft(id); });
    auto outcome = co_await std::move(call);
    if (!outcome) co_return std::move(outcome).error();
    co_return CommitNotes{std::move(outcome->sent_copy_failure)};
  }
  const auto& bulk = std::get<pending::Bulk>(operation);
  auto call = settings.bulk(bulk.messages, bulk.action);
  auto outcome = co_await std::move(call);
  if (!outcome) co_return std::move(outcome).error();
  co_return CommitNotes{std::nullopt, outcome->unconfirmed, std::move(outcome->unrecorded)};
}

}  // namespace

void configure_commits(CommitSettings settings) {
  std::lock_guard guard(settings_lock);
  stored_settings() = std::move(settings);
}

OpHandle schedule_op(PendingOperation operation) {
  const auto settings = current_settings();
  auto id = new_op_id();
  PendingOps::shared().add(id, std::move(operation));
  auto delayed = spawn(settings.executor, [id]() { return ops_delayed_commit(id); });
  // An undo that came in between finds no handle to abort; the delayed
  // commit then runs out and finds nothing to claim.
  PendingOps::shared().attach_delayed(id, std::move(delayed));
  return OpHandle{std::move(id), window_ms(settings)};
}

boost::asio::awaitable<void> ops_delayed_commit(std::string id) {
  const auto settings = current_settings();
  co_await wait_for(settings.undo_window);
  start_commit(settings.executor, std::move(id));
}

boost::asio::awaitable<void> ops_commit_task(std::string id) {
  auto claimed = PendingOps::shared().claim_op(id);
  if (!claimed) co_return;
  InFlightRelease release;
  const auto settings = current_settings();
  const auto kind = op_kind(claimed->operation);

  std::optional<Result<CommitNotes>> outcome;
  try {
    outcome.emplace(co_await run_operation(settings, claimed->operation));
  } catch (const std::exception& error) {
    outcome.emplace(command_error_new(ErrorCode::unknown, error.what()));
  }
  if (const auto* bulk = std::get_if<pending::Bulk>(&claimed->operation)) unhide_messages(bulk->messages);

  // A bulk action that may not have happened has not done what was asked as
  // far as anyone can tell: its messages are shown where they were.
  bool unconfirmed = false;
  if (outcome->ok() && outcome->value().unrecorded) {
    CommandError failure = std::move(*outcome->value().unrecorded);
    outcome.emplace(std::move(failure));
    unconfirmed = true;
  } else if (outcome->ok()) {
    unconfirmed = outcome->value().unconfirmed;
  }
  mail_event::OpDone done{id, kind, outcome->ok(), std::nullopt, std::nullopt};
  if (!outcome->ok()) {
    std::cerr << "[ops] " << format_op_kind(kind) << ": " << format_command_error(outcome->error()) << '\n';
    done.error = outcome->error().code;
    done.detail = outcome->error().detail;
    done.errorKind = outcome->error().kind;
  } else if (auto& copy = outcome->value().sent_copy_failure) {
    done.sentCopy = mail_event::SentCopyFailure{copy->code, std::move(copy->detail), copy->kind};
  }
  if (unconfirmed) done.unconfirmed = true;
  emit_mail_event(MailEvent(std::move(done)));
}

boost::asio::awaitable<void> ops_flush_all() {
  const auto settings = current_settings();
  for (auto& id : pending_op_ids()) start_commit(settings.executor, std::move(id));
  // What sends cut short by an earlier run still owe is finished too, so
  // the quit leaves nothing behind that a reachable server could take now.
  start_finishing_all_owed_sends();
  for (unsigned round = 0; round < settings.flush_rounds; ++round) {
    if (ops_idle() && owed_sends_idle()) co_return;
    co_await wait_for(settings.flush_poll);
  }
}

OpHandle send_with_undo(const Draft& draft) {
  // A mark that fails is outweighed by the copy written next: the finisher
  // no longer finds the draft as it was sent.
  if (auto failed = release_draft_from_send(draft.id)) log_line("[drafts] ", format_io_error(*failed));
  // The copy only guards the undo window; the send goes ahead without it.
  // It is in place at once, its syncs follow on the blocking pool.
  if (auto error = save_local_draft_now(draft)) log_line("[drafts] ", format_io_error(*error));
  return schedule_op(pending::Send{draft});
}

OpHandle mail_send(const Draft& draft) {
  return send_with_undo(draft);
}

boost::asio::awaitable<Result<OpHandle>> mail_bulk(std::vector<MessageRef> messages, BulkAction action) {
  if (std::holds_alternative<bulk::Seen>(action) || std::holds_alternative<bulk::Flagged>(action)) {
    const auto settings = current_settings();
    auto call = settings.bulk(messages, action);
    auto outcome = co_await std::move(call);
    if (!outcome) co_return std::move(outcome).error();
    co_return OpHandle{"", 0};
  }
  co_return schedule_op(pending::Bulk{std::move(messages), std::move(action)});
}

}  // namespace tw
