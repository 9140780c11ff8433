#pragma once
// The process-wide registry of deferred operations (sends and the moving
// bulk actions) while their undo window runs, and the set of messages hidden
// from lists and searches meanwhile.
//
// An operation id is in the registry from registration until exactly one of
// claim_op (the commit) and take_op (the undo) removes it. A claimed
// operation is counted as in flight, inside the same locked section, until
// its commit has reported it, so ops_idle never misses one. The lock guards
// only map and set work: nothing waits, sends, writes files or starts a task
// while holding it.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "records/bulk_action.hpp"
#include "records/draft.hpp"
#include "records/error.hpp"
#include "records/events.hpp"
#include "records/message.hpp"

namespace tw {

// The identity of one hidden message.
struct MessageKey {
  std::string accountId;
  std::string folder;
  std::uint32_t uid = 0;

  bool operator==(const MessageKey&) const = default;
  auto operator<=>(const MessageKey& other) const {
    return std::tie(accountId, folder, uid) <=> std::tie(other.accountId, other.folder, other.uid);
  }
};

MessageKey message_key(const MessageRef& ref);

namespace pending {
// The draft exactly as mail_send received it.
struct Send {
  Draft draft;
  bool operator==(const Send&) const = default;
};
// The messages in the order given, and what to do with them.
struct Bulk {
  std::vector<MessageRef> messages;
  BulkAction action;
  bool operator==(const Bulk&) const = default;
};
}  // namespace pending

using PendingOperation = std::variant<pending::Send, pending::Bulk>;

OpKind op_kind(const PendingOperation& operation);

struct PendingOp {
  PendingOperation operation;
  // The delayed commit, kept only to abort it on undo; empty until attached.
  std::optional<TaskHandle> delayed;
};

class PendingOps {
 public:
  PendingOps() = default;
  PendingOps(const PendingOps&) = delete;
  PendingOps& operator=(const PendingOps&) = delete;

  // The one registry of the process.
  static PendingOps& shared();

  // Registers the operation under `id` and hides a bulk operation's messages.
  void add(const std::string& id, PendingOperation operation);
  // Keeps the delayed commit's handle with the operation; false when the id
  // is no longer pending (an undo came first), and the handle is not kept.
  bool attach_delayed(const std::string& id, TaskHandle handle);

  // Takes the operation for its commit and counts it in flight. Hidden
  // messages stay hidden until the commit unhides them.
  std::optional<PendingOp> claim_op(const std::string& id);
  // The commit of a claimed operation has reported its outcome.
  void finish_commit();

  // Takes the operation for undo: unhides its messages, aborts its delayed
  // commit and gives back the draft of a send. An id that is not pending is
  // "unknown" with the detail "already done" and the kind alreadyDone.
  Result<std::optional<Draft>> take_op(const std::string& id);

  void unhide_messages(const std::vector<MessageRef>& messages);
  std::vector<std::string> pending_op_ids();
  // Nothing pending and no commit under way.
  bool ops_idle();

  // Drops hidden messages from the page and lowers its total by as many
  // (not below 0).
  MessagePage filter_pending(MessagePage page);

 private:
  std::mutex lock_;
  std::map<std::string, PendingOp> pending_;
  std::set<MessageKey> hidden_;
  std::atomic<std::uint64_t> in_flight_{0};
};

// The shared registry's operations, as the engine and the commands use them.
std::optional<PendingOp> claim_op(const std::string& id);
Result<std::optional<Draft>> take_op(const std::string& id);
void unhide_messages(const std::vector<MessageRef>& messages);
std::vector<std::string> pending_op_ids();
bool ops_idle();
MessagePage filter_pending(MessagePage page);

// The command: the draft of a cancelled send, the empty result for a bulk
// operation, or "already done".
Result<UndoResult> mail_undo(const std::string& op_id);

}  // namespace tw
