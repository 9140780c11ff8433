#pragma once
// What a bulk action does to the selected messages. "seen" and "flagged"
// change one flag; the moving kinds become, per account and folder, one move
// into the folder the action names (deleting inside Trash deletes for good).
// Groups run one after another and the first failure ends the action: the
// groups before it stay done, the ones after it are not attempted.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "imap/session.hpp"
#include "mail/session_pool.hpp"
#include "records/bulk_action.hpp"
#include "records/error.hpp"
#include "records/message.hpp"

namespace tw {

boost::asio::awaitable<Result<void>> apply_bulk_action(std::vector<MessageRef> messages, BulkAction action,
                                                       SessionPool& pool = session_pool());

// Moves the UIDs of the selected folder to `target`: UID MOVE when the server
// offers MOVE or IMAP4rev2, else UID COPY followed by the deletion of exactly
// these UIDs, kept in `unfinished` while it is half done (session_pool.hpp
// finishes it on the account's next session). Nothing is sent for no UIDs.
// A refusal that names no cause is "noFolder" when the target is missing.
boost::asio::awaitable<Result<void>> move_uids(ImapSession& session, std::vector<std::uint32_t> uids,
                                               std::string_view target, UnfinishedMoves& unfinished);

}  // namespace tw
