#pragma once
// What a send still owes once its message may have reached the server: the
// copy in Sent, \Answered on the replied message and the removal of the
// draft's copy on the server. A program killed in between would otherwise
// lose the copy for good, and its local draft would come back at the next
// start as if it had never been sent. The record of it is in
// owed_send_record.hpp; here is who does the work.
//
// Either the work is finished (the next session to the account does it) or,
// when no acceptance was heard and Sent holds no copy, the draft is offered
// as one whose message may have been sent. Sent gets a copy from us only
// for a message whose acceptance was heard.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mail/owed_send_record.hpp"
#include "mail/session_pool.hpp"
#include "records/error.hpp"

namespace tw {

// What finishing the owed work came to.
struct OwedOutcome {
  // Why the copy in Sent is not there (a refusal, or a connection that broke
  // and could not be made again to look for it).
  std::optional<CommandError> sent_copy_failure;
  // Every item is done or was refused for good; nothing is left to retry.
  bool finished = false;
};

// The drafts whose message may have been sent: a send of theirs ended
// without hearing the server's acceptance after its last line went out.
// They count from the moment that send ends, whether or not their work is
// finished, so no session to the server is needed to tell; a send still
// working on its record is not counted (its own outcome follows).
std::set<std::string> maybe_sent_drafts();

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
// deleted only while the draft is as sent, only from the account's Drafts
// folder, and only while the folder's UIDVALIDITY and the copy's Message-ID
// are those recorded (a record with neither deletes none).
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

// Held by a save of the draft around its mark and its local write, and by
// a finisher across its look at the draft and the deletion of the draft's
// server copy: the save then either comes first and is seen, or finds the
// copy gone. One holder per draft at a time.
class OwedDraftHold {
 public:
  explicit OwedDraftHold(std::string draft_id) : draft_(std::move(draft_id)) {}
  OwedDraftHold(OwedDraftHold&& other) noexcept : draft_(std::move(other.draft_)) { other.draft_.reset(); }
  OwedDraftHold& operator=(OwedDraftHold&&) = delete;
  ~OwedDraftHold();

 private:
  std::optional<std::string> draft_;
};
boost::asio::awaitable<OwedDraftHold> hold_owed_draft(std::string draft_id);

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
