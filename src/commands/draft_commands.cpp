// The composer's drafts: the local autosave file keyed by the draft's id,
// and the copy in the account's Drafts folder that `serverRef` points at.

#include <utility>

#include "commands/handlers.hpp"
#include "contacts/address_text.hpp"
#include "drafts/local_drafts.hpp"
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

}  // namespace

Task<Result<bool>> drafts_save_local(const CommandServices&, Draft draft) {
  if (auto error = save_local_draft(draft)) co_return storage_error(*error);
  co_return true;
}

Task<Result<Draft>> drafts_save_server(const CommandServices& services, Draft draft) {
  // The local copy is current whatever the server does; when it cannot be
  // written, the server's copy is the one that counts and its outcome the answer.
  if (auto error = save_local_draft(draft)) log_line("[drafts] ", format_io_error(*error));
  const std::string id = draft.id;
  // The lane is free while the server works: an autosave of this draft may
  // land meanwhile and hold what the user typed since. Only the local file
  // as it stands now is superseded by the copy on the server. The check and
  // the removal run on the lane without a wait between them, so no save of
  // the lane lands in between.
  const auto sent_version = local_draft_version(id);
  auto stored = co_await services.engine->save_draft_on_server(std::move(draft));
  if (stored) delete_local_draft_if_unchanged(id, sent_version);
  co_return stored;
}

Task<Result<bool>> drafts_discard(const CommandServices& services, Draft draft) {
  delete_local_draft(draft.id);
  if (draft.serverRef) co_await services.engine->delete_message(std::move(*draft.serverRef));
  co_return true;
}

Task<Result<Draft>> drafts_open(const CommandServices& services, MessageRef message) {
  auto opened = co_await services.engine->open_message(message);
  if (!opened) co_return std::move(opened).error();
  co_return draft_of(message, std::move(opened).value());
}

Task<std::vector<Draft>> drafts_pending(const CommandServices&) {
  co_return list_local_drafts();
}

}  // namespace tw::commands
