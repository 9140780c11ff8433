#pragma once
// What a bulk action does to the selected messages. "seen" and "flagged"
// change one flag; the moving kinds become, per account and folder, one move
// into the folder the action names (deleting inside Trash deletes for good).
// Groups run one after another and the first failure ends the action: the
// groups before it stay done, the ones after it are not attempted.
//
// A connection that breaks while a group's move or deletion is under way
// leaves the server's part unknown: the server may have done it all before
// the answer was lost. A move is on record from before its command goes out
// (unfinished_moves.hpp). The group's account is then reached once more on a
// new session, which finishes a recorded move first, and the source folder
// says what happened: messages gone from it are done with, messages still in
// it make the group fail with the broken connection's error. When that
// session cannot be had or cannot tell, the group is unconfirmed rather than
// failed (or, with nothing on record to finish it, may not have happened),
// and the action goes on with the next group.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "imap/session.hpp"
#include "mail/session_pool.hpp"
#include "records/bulk_action.hpp"
#include "records/error.hpp"
#include "records/message.hpp"

namespace tw {

struct BulkOutcome {
  // A group's move was cut off and the server could not be reached again to
  // tell whether it was carried out; the move is on record, and the
  // account's next session finishes it.
  bool unconfirmed = false;
  // The same for a group that may be left undone: a deletion inside Trash
  // (its next session expunges the messages that got their \Deleted flag,
  // and lists again those that did not), or a move whose record could not be
  // written. It may or may not have happened; the broken connection's error.
  std::optional<CommandError> unrecorded;
  bool operator==(const BulkOutcome&) const = default;
};

boost::asio::awaitable<Result<BulkOutcome>> apply_bulk_action(std::vector<MessageRef> messages, BulkAction action,
                                                       SessionPool& pool = session_pool());

// Moves the UIDs of the selected folder to `target`: UID MOVE when the server
// offers MOVE or IMAP4rev2, else UID COPY followed by the deletion of exactly
// these UIDs, kept in `unfinished` until the server has answered
// (session_pool.hpp finishes it on the account's next session). Nothing is
// sent for no UIDs.
// A refusal that names no cause is "noFolder" when the target is missing.
boost::asio::awaitable<Result<void>> move_uids(ImapSession& session, std::vector<std::uint32_t> uids,
                                               std::string_view target, UnfinishedMoves& unfinished);

}  // namespace tw
