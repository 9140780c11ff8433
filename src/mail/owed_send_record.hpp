#pragma once
// The record of a send whose message may have reached the server, as it
// lies on disk. owed_sends.hpp does the work it owes.
//
// The record is written and flushed before the message's last line goes out
// and holds the message's bytes, so the copy in Sent can still be made after
// a restart. Until it is gone the draft is not offered as unsaved.
//
// File: DATA_DIR/outbox/<key>.send, 0600, written atomically: the record as
// one line of JSON, then the message while work is owed. Only the first
// write is flushed; later changes are a hint that survives a killed program
// (after a crash of the whole system the next session looks again). Earlier
// versions wrote <key>.json (the record) and <key>.eml (the message); they
// are still read, and replaced by the next change.
//
// The record's states, and who moves each (nobody else does):
//
//   state         moved by                    when, and what it says
//   ------------  --------------------------  ------------------------------------------------
//   written       the send                    before its last line: the server may get it
//   accepted      the send                    on the server's reply: it went out for certain
//   dropped       the send                    on a refusal: nothing went out; the record an
//                                             earlier send of the draft left is put back
//   maybeSent     the finisher                no acceptance was heard, and Sent holds no copy
//                                             or the user changed the draft; or the stored
//                                             message is damaged: the draft keeps the notice
//                                             until the user sends or discards it
//   settled       the finisher, with          nothing is owed any more; the message is gone
//                 maybeSent
//   draftChanged  a save or a resend (user)   the draft is no longer the one that was sent
//   draftCopy     a save to the server (user) where the draft lies in Drafts now
//   removed       a discard (user)            the draft is gone, and so is its notice (one
//                                             still owing an accepted message's copy in Sent
//                                             stays, marked draftChanged)
//   removed       the finisher                the work is done and the message went out: the
//                                             draft as sent went with it, or the user changed
//                                             it after an acknowledged send
//
// What the user does outranks the record: the finisher deletes the local
// draft or its server copy only while it can tell that it is the draft as
// sent (draftDigest, serverValidity, serverMessageId), and only when no save
// marked it. A save whose mark fails still writes the draft and answers with
// the failure; a check that cannot be made keeps the draft.
//
// The notice belongs to the draft, not to one file: while a record names a
// draft, its local file stays beside any copy saved to the server, and a
// copy opened from Drafts that the record names (draftCopy, or serverRef for
// the copy that was sent) opens under the record's draft id.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/message.hpp"
#include "records/record.hpp"
#include "store/io_error.hpp"

namespace tw {

struct OwedSend {
  std::string draftId;
  std::string accountId;
  std::optional<MessageRef> replyToRef;
  std::optional<MessageRef> serverRef;
  // The server's acceptance was heard.
  bool accepted = false;
  // No acceptance was heard and Sent held no copy when it was looked for:
  // whether the message went out cannot be told any more.
  bool maybeSent = false;
  // Nothing is owed any more; the record stays only to say maybeSent.
  bool settled = false;
  // The user saved, sent again or discarded the draft after the record was
  // written.
  bool draftChanged = false;
  // The stored message's length in bytes and SHA-256 (lower-case hex),
  // checked before the message is used; absent once settled, and in the
  // records of earlier versions.
  std::optional<std::uint64_t> messageLength;
  std::optional<std::string> messageDigest;
  // The draft's server copy as the send knew it: the Drafts folder's
  // UIDVALIDITY and the copy's Message-ID. A record that has neither deletes
  // no server copy.
  std::optional<std::uint32_t> serverValidity;
  std::optional<std::string> serverMessageId;
  // SHA-256 of the local draft file as the send found it; absent when there
  // was none.
  std::optional<std::string> draftDigest;
  // The copy of the draft the user last saved to the server after the send,
  // with its Message-ID.
  std::optional<MessageRef> draftCopy;
  std::optional<std::string> draftCopyMessageId;
  bool operator==(const OwedSend&) const = default;
};

// Writes the record with the message and flushes it (one file and one
// folder sync): blocking, for the blocking pool. The digest of the draft's
// local file is taken now. A failure leaves the record as it was.
std::optional<FileError> record_owed_send(const OwedSend& owed, std::string_view message);
// Marks the record as accepted, in place and without a flush.
std::optional<FileError> mark_owed_send_accepted(std::string_view draft_id);
// Rewrites the record without a flush, with its message while not settled.
std::optional<FileError> update_owed_send(const OwedSend& owed);
// Removes the record and its message.
void drop_owed_send(std::string_view draft_id);

// The record file's bytes as they are, to be put back by
// restore_owed_send; none without a record of this version.
std::optional<std::string> owed_send_file(std::string_view draft_id);
std::optional<FileError> restore_owed_send(std::string_view draft_id, const std::string& file);

// The user saved the draft or sends it again: the record of its earlier
// send no longer deletes or changes it, and a notice that it may have been
// sent stays. Called before the draft is written; the failure to mark is
// the save's failure.
std::optional<FileError> release_draft_from_send(std::string_view draft_id);
// The user saved the draft to the server under a record: the record notes
// where that copy is, so that it opens again under the draft's id. Nothing
// without a record.
std::optional<FileError> note_draft_copy(std::string_view draft_id, const MessageRef& copy,
                                         const std::optional<std::string>& message_id);
// The user discarded the draft: its record goes with the message it holds,
// except one that still owes the copy in Sent of a message the server
// accepted, which stays, released from the draft.
void discard_owed_send(std::string_view draft_id);

// The record of a draft, none when there is none.
std::optional<OwedSend> owed_send_of(std::string_view draft_id);
// Every readable record, in no particular order.
std::vector<OwedSend> list_owed_sends();
// The draft id of the record that names this stored message as the user's
// draft: its latest copy saved to the server, or the copy that was sent.
// The message's Message-ID must be the one recorded.
std::optional<std::string> draft_named_by_owed_send(const MessageRef& message,
                                                    const std::optional<std::string>& message_id);

// The stored message of a record; none once it is settled, unreadable or
// not whole (its length or digest does not match; in records of earlier
// versions, which have neither: no end of header or no final line break).
std::optional<std::string> owed_send_message(std::string_view draft_id);

struct StoredMessage {
  std::optional<std::string> bytes;
  // There, but not the message the send wrote.
  bool damaged = false;
  // There, but it cannot be read now (too many open files, an I/O error).
  bool unreadable = false;
};
StoredMessage stored_owed_message(std::string_view draft_id);

// Taken around each change of a record file other than a send's first
// write and its acceptance mark, and around a finisher's conclusion (which
// reads the record again, then deletes the draft, rewrites or removes the
// record). Never held across a sync or a wait.
std::mutex& owed_record_lock();

// Whether the draft is still as the send left it: no save marked it, and
// its local file is gone or holds what it held at the send. A file that
// cannot be read counts as changed.
bool draft_as_sent(const OwedSend& now);
// Deletes the local draft when it is as sent, answers whether nothing of
// the user's stays (deleted, or there was none). Under owed_record_lock().
bool delete_draft_as_sent(const OwedSend& now);

}  // namespace tw

namespace tw::json {

template <>
struct Record<OwedSend> {
  static constexpr std::string_view expecting = "struct OwedSend";
  static constexpr auto fields = std::tuple{
      required("draftId", &OwedSend::draftId),
      required("accountId", &OwedSend::accountId),
      optional("replyToRef", &OwedSend::replyToRef),
      optional("serverRef", &OwedSend::serverRef),
      defaulted("accepted", &OwedSend::accepted),
      defaulted("maybeSent", &OwedSend::maybeSent),
      defaulted("settled", &OwedSend::settled),
      defaulted("draftChanged", &OwedSend::draftChanged),
      optional("messageLength", &OwedSend::messageLength),
      optional("messageDigest", &OwedSend::messageDigest),
      optional("serverValidity", &OwedSend::serverValidity),
      optional("serverMessageId", &OwedSend::serverMessageId),
      optional("draftDigest", &OwedSend::draftDigest),
      optional("draftCopy", &OwedSend::draftCopy),
      optional("draftCopyMessageId", &OwedSend::draftCopyMessageId),
  };
};

}  // namespace tw::json
