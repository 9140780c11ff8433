#pragma once
// What a send still owes once its message may have reached the server: the
// copy in Sent, \Answered on the replied message and the removal of the
// draft's copy on the server. A program killed in between would otherwise
// lose the copy for good, and its local draft would come back at the next
// start as if it had never been sent.
//
// The record is written and flushed before the message's last line goes out
// and holds the message's bytes, so the copy can still be made after a
// restart. It says whether the server's acceptance was heard, written the
// moment it is. Until it is gone the draft is not offered as unsaved: either
// the work is finished (the next session to the account does it) or, when
// no acceptance was heard and Sent holds no copy, the draft is offered as
// one whose message may have been sent. Sent gets a copy from us only for a
// message whose acceptance was heard.
//
// File: DATA_DIR/outbox/<key>.send, 0600, written atomically: the record as
// one line of JSON, then the message while work is owed. Only the first
// write is flushed; later changes are a hint that survives a killed program
// (after a crash of the whole system the next session looks again). Earlier
// versions wrote <key>.json (the record) and <key>.eml (the message); they
// are still read, and replaced by the next change.
//
// What the user does with the draft outranks the record: once the draft is
// saved, sent again or discarded, the record no longer deletes or changes it
// (local copy or server copy), and a draft offered as maybe sent keeps that
// notice until the user sends or discards it.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mail/session_pool.hpp"
#include "records/error.hpp"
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
  // written: finishing leaves the draft and its server copy as they are.
  bool draftChanged = false;
  // The stored message's length in bytes and SHA-256 (lower-case hex),
  // checked before the message is used; absent once settled, and in the
  // records of earlier versions.
  std::optional<std::uint64_t> messageLength;
  std::optional<std::string> messageDigest;
  // The draft's server copy as the send knew it: the Drafts folder's
  // UIDVALIDITY and the copy's Message-ID, when they were known.
  std::optional<std::uint32_t> serverValidity;
  std::optional<std::string> serverMessageId;
  bool operator==(const OwedSend&) const = default;
};

// What finishing the owed work came to.
struct OwedOutcome {
  // Why the copy in Sent is not there (a refusal, or a connection that broke
  // and could not be made again to look for it).
  std::optional<CommandError> sent_copy_failure;
  // Every item is done or was refused for good; nothing is left to retry.
  bool finished = false;
};

// Writes the record with the message and flushes it (one file and one
// folder sync): blocking, for the blocking pool. A failure leaves the record
// as it was.
std::optional<FileError> record_owed_send(const OwedSend& owed, std::string_view message);
// Marks the record as accepted, in place and without a flush.
std::optional<FileError> mark_owed_send_accepted(std::string_view draft_id);
// Rewrites the record without a flush, with its message while not settled.
std::optional<FileError> update_owed_send(const OwedSend& owed);
// Removes the record and its message.
void drop_owed_send(std::string_view draft_id);
// The user saved the draft or sends it again: the record of its earlier
// send no longer deletes or changes it, and a notice that it may have been
// sent stays. Called before the draft is written, so a finisher that
// concludes meanwhile either sees the mark or removes the old file only.
void release_draft_from_send(std::string_view draft_id);
// The user discarded the draft: its record goes with the message it holds,
// except one that still owes the copy in Sent of a message the server
// accepted, which stays, released from the draft.
void discard_owed_send(std::string_view draft_id);

// Every readable record, in no particular order.
std::vector<OwedSend> list_owed_sends();
// The drafts whose message may have been sent: a send of theirs ended
// without hearing the server's acceptance after its last line went out.
// They count from the moment that send ends, whether or not their work is
// finished, so no session to the server is needed to tell; a send still
// working on its record is not counted (its own outcome follows).
std::set<std::string> maybe_sent_drafts();
// The stored message of a record; none once it is settled, unreadable or
// not whole (its length or digest does not match; in records of earlier
// versions, which have neither: no end of header or no final line break).
std::optional<std::string> owed_send_message(std::string_view draft_id);

// Does the owed work of one record with the account's pooled sessions:
// looks for the message's Message-ID in Sent and, for an accepted message
// only, appends the copy when it is not there; flags the replied message
// \Answered and deletes the server copy of the draft. A connection that
// fails leaves the rest for the next time; a server's refusal settles an
// item. Once everything is settled the record goes with the local draft,
// except for a message whose acceptance was never heard and of which Sent
// holds no copy: its local draft stays and the record says maybeSent. A
// draft changed since the record was written stays as the user left it: one
// that went out for certain becomes an ordinary draft once the work is done,
// one only found in Sent keeps the notice. The server copy of the draft is
// deleted only from the account's Drafts folder, and only while the folder's
// UIDVALIDITY and the copy's Message-ID are those recorded (as far as they
// were known).
// `look_first` false skips the look into Sent before the first APPEND (the
// send that just went out made none yet); `checkpoint` is told
// "after-append".
boost::asio::awaitable<OwedOutcome> settle_owed_send(OwedSend owed, std::string message, SessionPool& pool,
                                                     bool look_first = true,
                                                     std::function<void(std::string_view)> checkpoint = {});

// Marks a draft's record as being worked on by its send, so that no
// finisher takes it meanwhile; waits first for a finisher (or another send)
// that works on it now. release() when the send is done with it.
boost::asio::awaitable<void> claim_owed_send(std::string draft_id);
void release_owed_send(std::string_view draft_id);

// Finishes, one after another, the account's records that nobody is working
// on. Runs at most once per account at a time (a second call returns at
// once).
boost::asio::awaitable<void> finish_owed_sends(std::string account_id, SessionPool& pool = session_pool());
// Starts finish_owed_sends as a task of its own for the account, or for
// every account with records, unless one runs already or nothing waits.
void start_finishing_owed_sends(std::string_view account_id, SessionPool& pool = session_pool());
void start_finishing_all_owed_sends(SessionPool& pool = session_pool());
// No finisher runs.
bool owed_sends_idle();

// Test builds: called at named points of a send ("before-data",
// "during-data", "after-final-line", "before-quit" (acceptance recorded),
// "after-reply", "before-draft-deletion", "after-append", "waiting-for-record"
// when a finisher holds its record) and of a finisher ("finisher-claimed",
// holding a record); the program never sets it.
void set_send_checkpoint(std::function<void(std::string_view)> hook);
void send_checkpoint(std::string_view point);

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
  };
};

}  // namespace tw::json
