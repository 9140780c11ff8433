/*
 * Holds deferred operations in one map and the keys of hidden messages in a set, both under one
 * lock. Commit and undo each extract the map entry, so the first to come gets the operation and
 * the other finds nothing. An undo clears the hidden keys itself; a commit leaves them until
 * unhide_messages and owes one finish_commit for its claim. The free functions forward to the
 * shared registry.
 */
#include "ops/pending_ops.hpp"

#include <utility>

namespace tw {

MessageKey message_key(const MessageRef& ref) {
  return MessageKey{ref.accountId, ref.folder, ref.uid};
}

OpKind op_kind(const PendingOperation& operation) {
  return std::holds_alternative<pending::Send>(operation) ? OpKind::send : OpKind::bulk;
}

PendingOps& PendingOps::shared() {
  static auto* registry = new PendingOps();  // commits may still run while the process ends
  return *registry;
}

void PendingOps::add(const std::string& id, PendingOperation operation) {
  std::lock_guard guard(lock_);
  // The keys are read before `operation` is moved into the map below. Both changes share one
  // locked section, so a list filtered meanwhile sees neither or both.
  if (const auto* bulk = std::get_if<pending::Bulk>(&operation)) {
    for (const auto& ref : bulk->messages) hidden_.insert(message_key(ref));
  }
  pending_.insert_or_assign(id, PendingOp{std::move(operation), std::nullopt});
}

bool PendingOps::attach_delayed(const std::string& id, TaskHandle handle) {
  std::lock_guard guard(lock_);
  auto found = pending_.find(id);
  // Besides an undo, a flush may have claimed the id before its handle arrives here.
  if (found == pending_.end()) return false;
  found->second.delayed = std::move(handle);
  return true;
}

std::optional<PendingOp> PendingOps::claim_op(const std::string& id) {
  std::lock_guard guard(lock_);
  auto node = pending_.extract(id);
  if (node.empty()) return std::nullopt;
  // Counted before the lock is released, so the operation is at no moment missing from both the
  // map and the count.
  in_flight_.fetch_add(1);
  return std::move(node.mapped());
}

void PendingOps::finish_commit() {
  in_flight_.fetch_sub(1);
}

Result<std::optional<Draft>> PendingOps::take_op(const std::string& id) {
  // Declared outside the locked block so that the abort below runs without the lock.
  std::optional<PendingOp> taken;
  {
    std::lock_guard guard(lock_);
    auto node = pending_.extract(id);
    if (!node.empty()) {
      taken.emplace(std::move(node.mapped()));
      if (const auto* bulk = std::get_if<pending::Bulk>(&taken->operation)) {
        for (const auto& ref : bulk->messages) hidden_.erase(message_key(ref));
      }
    }
  }
  if (!taken) return command_error_new(ErrorCode::unknown, "already done", ErrorKind::alreadyDone);
  // Stops the delayed commit while it waits; one that has already started the
  // commit finds nothing left to claim.
  if (taken->delayed) taken->delayed->abort();
  if (auto* send = std::get_if<pending::Send>(&taken->operation))
    return std::optional<Draft>(std::move(send->draft));
  // An empty optional is still a success: a bulk operation was undone and has no draft to return.
  return std::optional<Draft>();
}

void PendingOps::unhide_messages(const std::vector<MessageRef>& messages) {
  std::lock_guard guard(lock_);
  for (const auto& ref : messages) hidden_.erase(message_key(ref));
}

std::vector<std::string> PendingOps::pending_op_ids() {
  std::lock_guard guard(lock_);
  std::vector<std::string> ids;
  ids.reserve(pending_.size());
  for (const auto& entry : pending_) ids.push_back(entry.first);
  return ids;
}

bool PendingOps::ops_idle() {
  {
    std::lock_guard guard(lock_);
    if (!pending_.empty()) return false;
  }
  // The count is read after the map. The other way round, a claim between the two reads could show
  // a count of 0 and then an empty map while its commit runs.
  return in_flight_.load() == 0;
}

MessagePage PendingOps::filter_pending(MessagePage page) {
  std::lock_guard guard(lock_);
  if (hidden_.empty()) return page;
  MessageKey probe;
  std::uint32_t removed = 0;
  std::erase_if(page.messages, [&](const MessageSummary& summary) {
    probe.accountId = summary.accountId;
    probe.folder = summary.folder;
    probe.uid = summary.uid;
    if (!hidden_.contains(probe)) return false;
    ++removed;
    return true;
  });
  // Only messages dropped from this page are subtracted: a total of 50 with 3 dropped becomes 47,
  // and a total of 2 becomes 0.
  page.total = page.total > removed ? page.total - removed : 0;
  return page;
}

std::optional<PendingOp> claim_op(const std::string& id) {
  return PendingOps::shared().claim_op(id);
}
Result<std::optional<Draft>> take_op(const std::string& id) {
  return PendingOps::shared().take_op(id);
}
void unhide_messages(const std::vector<MessageRef>& messages) {
  PendingOps::shared().unhide_messages(messages);
}
std::vector<std::string> pending_op_ids() {
  return PendingOps::shared().pending_op_ids();
}
bool ops_idle() {
  return PendingOps::shared().ops_idle();
}
MessagePage filter_pending(MessagePage page) {
  return PendingOps::shared().filter_pending(std::move(page));
}

Result<UndoResult> mail_undo(const std::string& op_id) {
  auto taken = take_op(op_id);
  if (!taken) return std::move(taken).error();
  return UndoResult{std::move(*taken)};
}

}  // namespace tw
