// The composer's drafts: the local autosave file keyed by the draft's id,
// and the copy in the account's Drafts folder that `serverRef` points at.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "commands/handlers.hpp"
#include "contacts/address_text.hpp"
#include "drafts/local_drafts.hpp"
#include "mail/owed_sends.hpp"
#include "mail/server_drafts.hpp"
#include "store/clock.hpp"
#include "store/diagnostic.hpp"

namespace tw::commands {
namespace {

std::vector<std::string> address_entries(const std::vector<Address>& addresses) {
  std::vector<std::string> entries;
  entries.reserve(addresses.size());
  for (const auto& address : addresses) entries.push_back(format_address(address));
  return entries;
}

// The editable draft of a stored message: a new identity tied to the
// stored copy, attachments referring to the message's parts by position.
Draft draft_of(const MessageRef& message, OpenedMessage opened) {
  MessageDetail& detail = opened.detail;
  Draft draft;
  draft.id = new_uuid();
  draft.accountId = message.accountId;
  draft.from = detail.from ? detail.from->address : std::string();
  draft.to = address_entries(detail.to);
  draft.cc = address_entries(detail.cc);
  draft.bcc = address_entries(detail.bcc);
  draft.subject = std::move(detail.subject);
  draft.html = detail.html ? std::move(*detail.html) : std::string();
  draft.text = std::move(detail.text);
  draft.inReplyTo = std::move(detail.inReplyTo);
  if (!detail.references.empty()) draft.references = std::move(detail.references);
  for (std::size_t i = 0; i < opened.attachments.size(); ++i) {
    auto& part = opened.attachments[i];
    draft.attachments.push_back(OutgoingAttachment{
        std::move(part.filename), part.size, std::nullopt,
        AttachmentSource{message.accountId, message.folder, message.uid, i}});
  }
  draft.serverRef = message;
  draft.updatedAt = unix_millis_now();
  return draft;
}

// The server saves still running, by draft id. A discard cannot reach the
// copy such a save is storing, which has no UID yet; it marks the save
// instead, and the save removes that copy itself once it knows where it is.
class RunningServerSaves {
 public:
  class Entry {
   public:
    Entry(RunningServerSaves& saves, std::string id) : saves_(saves) {
      std::lock_guard guard(saves_.lock_);
      at_ = saves_.running_.emplace(std::move(id), false);
    }
    ~Entry() {
      std::lock_guard guard(saves_.lock_);
      saves_.running_.erase(at_);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    bool discarded() const {
      std::lock_guard guard(saves_.lock_);
      return at_->second;
    }

   private:
    RunningServerSaves& saves_;
    std::multimap<std::string, bool>::iterator at_;
  };

  void discard(const std::string& id) {
    std::lock_guard guard(lock_);
    auto [first, last] = running_.equal_range(id);
    for (; first != last; ++first) first->second = true;
  }

 private:
  mutable std::mutex lock_;
  // One element per running save; several saves of one draft may overlap.
  std::multimap<std::string, bool> running_;
};

RunningServerSaves& running_server_saves() {
  static RunningServerSaves saves;
  return saves;
}

}  // namespace

Task<Result<bool>> drafts_save_local(const CommandServices&, Draft draft) {
  // The save's place among the draft's writes is taken first, in the order
  // the commands came. Then it is marked and written while the finisher is
  // kept off the draft: the finisher either sees both or deletes nothing of
  // this save's. A mark that fails still lets the draft be written (so the
  // finisher takes it for changed) and is the answer. The answer waits for
  // the disk, off the lane's thread.
  auto saving = save_local_draft_pooled(draft);
  auto holding = hold_owed_draft(draft.id);
  const OwedDraftHold hold = co_await std::move(holding);
  const auto unmarked = release_draft_from_send(draft.id);
  auto saved = co_await std::move(saving);
  if (saved.error) co_return storage_error(*saved.error);
  if (unmarked) co_return storage_error(*unmarked);
  co_return true;
}

Task<Result<Draft>> drafts_save_server(const CommandServices& services, Draft draft) {
  // The local copy is current whatever the server does; when it cannot be
  // written, the server's copy is the one that counts and its outcome the answer.
  const std::string id = draft.id;
  // Known as running before its first wait, so that a discard while the
  // local copy is written marks it too.
  const RunningServerSaves::Entry running(running_server_saves(), id);
  std::optional<FileError> unmarked;
  LocalDraftSave saved;
  {
    auto saving = save_local_draft_pooled(draft);
    auto holding = hold_owed_draft(id);
    const OwedDraftHold hold = co_await std::move(holding);
    unmarked = release_draft_from_send(id);
    saved = co_await std::move(saving);
  }
  if (saved.error) log_line("[drafts] ", format_io_error(*saved.error));
  if (unmarked) co_return storage_error(*unmarked);
  // The lane is free while the disk and the server work: an autosave of this
  // draft may land meanwhile and hold what the user typed since. Only the
  // local file as this save wrote it is superseded by the copy on the
  // server; the removal leaves a file with a later save, landed or still
  // running.
  const auto sent_version = std::move(saved.version);
  auto stored = co_await services.engine->save_draft_on_server(std::move(draft));
  if (!stored) co_return stored;
  if (!owed_send_of(id)) {
    delete_local_draft_if_unchanged(id, sent_version);
  } else if (stored->serverRef) {
    // A draft that may have been sent keeps its notice wherever it lies: its
    // local file stays, naming the new copy, and the record learns the copy
    // so that it opens from Drafts under this id.
    const auto identity = saved_copy_identity(*stored->serverRef);
    if (auto failed = note_draft_copy(id, *stored->serverRef, identity ? identity->messageId : std::nullopt)) {
      co_return storage_error(*failed);
    }
    auto rewriting = save_local_draft_over(*stored, sent_version);
    auto rewritten = co_await std::move(rewriting);
    if (rewritten.error) log_line("[drafts] ", format_io_error(*rewritten.error));
  }
  // Thrown away while the server stored it: the user's last word is that no
  // copy stays. The copy the page knew of went with the discard (the save's
  // own removal of it then finds nothing, which it does not count against
  // the save); the one just stored is still to go. Once it is gone the
  // answer must not read as saved; while it stays, the answer names it.
  if (running.discarded() && stored->serverRef) {
    const bool removed = co_await services.engine->delete_message(*stored->serverRef);
    if (removed) co_return command_error_new(ErrorCode::unknown, "draft discarded");
    log_line("[drafts] ", "a discarded draft's server copy could not be removed");
  }
  co_return stored;
}

Task<Result<bool>> drafts_discard(const CommandServices& services, Draft draft) {
  running_server_saves().discard(draft.id);
  discard_owed_send(draft.id);
  delete_local_draft(draft.id);
  if (draft.serverRef) co_await services.engine->delete_message(std::move(*draft.serverRef));
  co_return true;
}

Task<Result<Draft>> drafts_open(const CommandServices& services, MessageRef message) {
  auto opened = co_await services.engine->open_message(message);
  if (!opened) co_return std::move(opened).error();
  // A copy of a draft that may have been sent is that draft: it opens under
  // its id, and with it under its notice.
  auto known = draft_named_by_owed_send(message, opened->detail.messageId);
  Draft draft = draft_of(message, std::move(opened).value());
  if (known) draft.id = std::move(*known);
  co_return draft;
}

namespace {

// The local drafts with (true) or without (false) a record of a send whose
// message may have reached the server. A draft with a record whose message
// went out for certain is in neither list: the next session to the account
// finishes its work and removes it. One whose send got no answer to its last
// line is offered as maybe sent from the moment that send ended, finished or
// not, so that a server out of reach cannot hide it.
std::vector<Draft> local_drafts_by_send(bool maybe_sent) {
  std::set<std::string> owed;
  if (maybe_sent) {
    owed = maybe_sent_drafts();
  } else {
    for (OwedSend& record : list_owed_sends()) {
      // Changed since its send was acknowledged: the user's own draft again.
      if (record.accepted && !record.maybeSent && record.draftChanged) continue;
      owed.insert(std::move(record.draftId));
    }
  }
  std::vector<Draft> out;
  for (auto& draft : list_local_drafts()) {
    if (owed.contains(draft.id) == maybe_sent) out.push_back(std::move(draft));
  }
  return out;
}

}  // namespace

Task<std::vector<Draft>> drafts_pending(const CommandServices&) {
  co_return local_drafts_by_send(false);
}

Task<std::vector<Draft>> drafts_maybe_sent(const CommandServices&) {
  co_return local_drafts_by_send(true);
}

}  // namespace tw::commands
