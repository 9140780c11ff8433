#pragma once
// Deferred operations: a send or a moving bulk action is registered, answered
// at once with its id and undo window, and carried out by a commit task when
// the window has passed (or at a flush) unless it was undone first. Each
// commit reports its outcome as an opDone mail event.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "async/deadline.hpp"
#include "ops/bulk_actions.hpp"
#include "ops/pending_ops.hpp"
#include "records/bulk_action.hpp"
#include "records/draft.hpp"
#include "records/error.hpp"
#include "records/events.hpp"
#include "records/message.hpp"
#include "smtp/send_draft.hpp"

namespace tw {

inline constexpr Clock::duration UNDO_WINDOW = std::chrono::seconds(5);
inline constexpr Clock::duration FLUSH_POLL = std::chrono::milliseconds(100);
inline constexpr unsigned FLUSH_ROUNDS = 600;

// A send runner calls `accepted` as soon as the server has accepted the message.
using SendRunner =
    std::function<boost::asio::awaitable<Result<SentOutcome>>(const Draft& draft, SendAccepted accepted)>;
using BulkRunner = std::function<boost::asio::awaitable<Result<BulkOutcome>>(const std::vector<MessageRef>& messages,
                                                                             const BulkAction& action)>;

// What the commits run and how long they wait. Tests shorten the times and
// may replace the runners; everything else uses the defaults.
struct CommitSettings {
  Clock::duration undo_window = UNDO_WINDOW;
  Clock::duration flush_poll = FLUSH_POLL;
  unsigned flush_rounds = FLUSH_ROUNDS;
  // Where delayed commits and commit tasks run; the shared runtime when empty.
  boost::asio::any_io_executor executor;
  // send_draft_operation and apply_bulk_action when empty.
  SendRunner send;
  BulkRunner bulk;
};

// Replaces the settings for operations scheduled or committed from now on.
void configure_commits(CommitSettings settings);

// Registers the operation, hides a bulk operation's messages and starts its
// delayed commit; answers the new id and the undo window in milliseconds.
OpHandle schedule_op(PendingOperation operation);

// Waits the undo window, then starts the commit of `id` as a task of its own.
boost::asio::awaitable<void> ops_delayed_commit(std::string id);

// Carries out one claimed operation and reports it; ends silently when the
// id is no longer pending (undone, or committed already).
boost::asio::awaitable<void> ops_commit_task(std::string id);

// Commits every pending operation now, concurrently, and waits until the
// registry is idle, polling at most `flush_rounds` times.
boost::asio::awaitable<void> ops_flush_all();

// Saves the draft locally (a failure is only logged), then schedules its send.
OpHandle send_with_undo(const Draft& draft);

// The commands.
OpHandle mail_send(const Draft& draft);
// "seen" and "flagged" run now and answer an empty id with delay 0 (or their
// failure); the moving kinds are scheduled, an empty list included.
boost::asio::awaitable<Result<OpHandle>> mail_bulk(std::vector<MessageRef> messages, BulkAction action);

}  // namespace tw
