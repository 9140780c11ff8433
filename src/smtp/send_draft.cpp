#include "smtp/send_draft.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "accounts/account_store.hpp"
#include "async/blocking_pool.hpp"
#include "contacts/address_text.hpp"
#include "contacts/contact_book.hpp"
#include "files/allowed_attachments.hpp"
#include "files/attachment_file.hpp"
#include "imap/mailbox.hpp"
#include "mail/folder_cache.hpp"
#include "mail/folders.hpp"
#include "mail/message_fetch.hpp"
#include "mail/message_list.hpp"
#include "mail/owed_sends.hpp"
#include "mail/server_drafts.hpp"
#include "mime/outgoing_message.hpp"
#include "secrets/credential_store.hpp"
#include "smtp/address.hpp"
#include "smtp/client.hpp"
#include "store/diagnostic.hpp"

namespace tw {

namespace asio = boost::asio;

namespace {

// Every single address text of To, Cc and Bcc, in that order, as written.
std::vector<std::string> recipient_texts(const Draft& draft) {
  std::vector<std::string> out;
  for (const auto* list : {&draft.to, &draft.cc, &draft.bcc}) {
    for (const auto& entry : *list) {
      for (auto& piece : parse_address_list(entry)) out.push_back(std::move(piece));
    }
  }
  return out;
}

// Steps after a successful submission; none of them can fail the send.
// What they owe stays recorded until it is done, for the next session or
// the next start when this one cannot finish it.
asio::awaitable<SentOutcome> after_sending(const Draft& draft, const Account& account, OwedSend owed,
                                           const std::string& message, SessionPool& pool) {
  SentOutcome outcome;
  auto settled = co_await settle_owed_send(std::move(owed), message, pool, false, send_checkpoint);
  outcome.sent_copy_failure = std::move(settled.sent_copy_failure);

  std::vector<ContactEntry> entries;
  for (const auto& text : recipient_texts(draft)) entries.push_back({extract_address(text), extract_display_name(text)});
  record_contacts(entries, 3, own_addresses(account));
  co_return outcome;
}

// Writes and flushes the record on the blocking pool: the network threads
// never wait for the disk.
asio::awaitable<bool> record_before_final_line(const OwedSend& owed, const std::string& message,
                                               std::optional<FileError>& unrecorded, bool& recorded) {
  auto job = [owed, message] { return record_owed_send(owed, message); };
  auto writing = BlockingPool::shared().run(std::move(job));
  auto written = co_await std::move(writing);
  if (!written) {
    unrecorded = FileError{EIO};
    co_return false;
  }
  unrecorded = *written;
  recorded = !unrecorded;
  co_return recorded;
}

// Steps 1 to 8: everything that can refuse the send before a connection.
struct Prepared {
  Account account;
  std::string password;
  std::string message;
  SmtpEnvelope envelope;
};

asio::awaitable<Result<Prepared>> prepare(const Draft& draft, SessionPool& pool, std::uint64_t message_limit) {
  auto account = find_account(draft.accountId);
  if (!account) co_return std::move(account).error();
  auto reading = read_password(pool.credentials(), BlockingPool::shared(), account->id);
  auto password = co_await std::move(reading);
  if (!password) co_return std::move(password).error();

  std::vector<std::string> recipients = envelope_recipients(draft);
  if (recipients.empty()) co_return command_error_new(ErrorCode::smtpRejected, "no recipients");
  // Addresses the envelope cannot carry (a local part beyond ASCII among
  // them) are named before anything else is read or built: the message
  // itself could not be written for them either.
  for (const auto& address : recipients) {
    if (auto problem = envelope_address_problem(address)) {
      co_return command_error_new(ErrorCode::smtpRejected, address + ": " + std::string(*problem),
                                  ErrorKind::addressRefused);
    }
  }
  const Identity identity = identity_for_address(*account, draft.from);
  if (auto problem = envelope_address_problem(identity.address)) {
    co_return command_error_new(ErrorCode::smtpRejected, identity.address + ": " + std::string(*problem),
                                ErrorKind::addressRefused);
  }

  auto gathered = co_await gather_draft_attachments(draft.attachments, pool, message_limit);
  if (!gathered) co_return std::move(gathered).error();

  auto message = build_message(draft, identity, *gathered, false, HeaderForm::seven_bit);
  if (!message) co_return std::move(message).error();
  if (message->size() > message_limit) co_return message_too_large_error(message_limit);

  co_return Prepared{std::move(account).value(), std::move(password).value(), std::move(message).value(),
                     SmtpEnvelope{identity.address, std::move(recipients)}};
}

}  // namespace

std::vector<std::string> envelope_recipients(const Draft& draft) {
  std::vector<std::string> out;
  for (const auto& text : recipient_texts(draft)) out.push_back(extract_address(text));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

asio::awaitable<Result<SentOutcome>> send_draft_operation(Draft draft, SessionPool& pool, SendAccepted accepted,
                                                           std::uint64_t message_limit) {
  // From before the message's last line goes out until its follow-up work
  // is done, a record on disk says what is owed. One worker at a time: no
  // finisher takes the draft's record while this send runs, and this send
  // waits for one that works on it now (what it writes would otherwise
  // follow this send's outcome).
  auto claiming = claim_owed_send(draft.id);
  co_await std::move(claiming);
  struct Release {
    std::string draft;
    ~Release() { release_owed_send(draft); }
  } release{draft.id};

  auto prepared = co_await prepare(draft, pool, message_limit);
  if (!prepared) co_return std::move(prepared).error();

  auto transport = smtp_transport(prepared->account.server, prepared->account.email, prepared->password);
  if (!transport) co_return std::move(transport).error();

  OwedSend owed{draft.id, prepared->account.id, draft.replyToRef, draft.serverRef};
  // What an earlier send of this draft recorded: put back as it was when
  // this one is refused, so that its notice stays.
  const auto earlier = owed_send_file(draft.id);
  if (draft.serverRef) {
    // The finisher deletes only the copy named here. What this run stored
    // itself, else what the user saved under an earlier record, else what
    // the folder's last listing knew.
    const MessageRef& ref = *draft.serverRef;
    auto earlier_record = owed_send_of(draft.id);
    if (auto saved = saved_copy_identity(ref)) {
      owed.serverValidity = saved->uidValidity;
      owed.serverMessageId = saved->messageId;
    } else if (earlier_record && earlier_record->draftCopy == ref) {
      owed.serverMessageId = earlier_record->draftCopyMessageId;
    } else if (auto cached = read_folder_cache(ref.accountId, ref.folder)) {
      owed.serverValidity = cached->uidValidity;
      for (const auto& summary : cached->messages) {
        if (summary.uid == ref.uid && summary.messageId) owed.serverMessageId = summary.messageId->str();
      }
    }
    if (!owed.serverValidity || !owed.serverMessageId) {
      // Known nowhere here: the server tells. Without an answer the record
      // names neither, and deletes no copy.
      owed.serverValidity.reset();
      owed.serverMessageId.reset();
      auto asking = server_copy_identity(ref, pool);
      auto told = co_await std::move(asking);
      if (told) {
        owed.serverValidity = told->uidValidity;
        owed.serverMessageId = told->messageId;
      }
    }
  }
  std::optional<FileError> unrecorded;
  bool recorded = false;
  SmtpSendHooks hooks;
  hooks.before_final_line = [&owed, &unrecorded, &recorded, &message = prepared->message] {
    return record_before_final_line(owed, message, unrecorded, recorded);
  };
  hooks.accepted = [&owed] {
    // Written the moment the reply is read: a program killed before QUIT
    // ends still knows that the server took the message.
    owed.accepted = true;
    if (auto failed = mark_owed_send_accepted(owed.draftId)) log_line("[mail] ", format_io_error(*failed));
  };
  hooks.checkpoint = send_checkpoint;
  bool final_line_written = false;
  auto sending = smtp_send_raw(*transport, prepared->envelope, prepared->message, hooks, &final_line_written);
  auto sent = co_await std::move(sending);
  if (!sent) {
    if (unrecorded) co_return storage_error(*unrecorded);
    // Without a reply to the last line the server may have the message: the
    // record stays, so the draft is offered as one that may have been sent,
    // and the next session looks for its copy in Sent. The failure says so
    // too, so that nobody is invited to send it again blindly. A reply
    // refused it for certain. A send that wrote no record leaves what an
    // earlier one recorded.
    const bool unheard = recorded && final_line_written && !sent.error().code;
    if (recorded && !unheard) {
      if (!earlier) {
        drop_owed_send(draft.id);
      } else if (auto failed = restore_owed_send(draft.id, *earlier)) {
        log_line("[mail] ", format_io_error(*failed));
      }
    }
    CommandError failure = classify_smtp_error(std::move(sent).error());
    if (unheard) failure.kind = ErrorKind::sendUnconfirmed;
    co_return failure;
  }
  send_checkpoint("after-reply");
  send_checkpoint("before-draft-deletion");
  if (accepted) accepted();

  co_return co_await after_sending(draft, prepared->account, std::move(owed), prepared->message, pool);
}

}  // namespace tw
