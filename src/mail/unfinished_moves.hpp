#pragma once
// Moves on a server without MOVE are a copy, then the originals flagged
// \Deleted and expunged. A connection that breaks between those steps leaves
// the messages in both folders. Each such move is remembered with the
// account's pooled session until it is finished: the account's next session
// (the broken one is never reused) first deletes the originals of a copy
// that was done, or of a copy the server carried out without the client
// hearing its answer, and leaves them where they are when no copy was made.
//
// The record lives in memory beside the account's pooled session, under the
// same slot lock: the next session of the account is opened within this
// process as soon as anything of the account is asked for (the page lists
// the folder again once the failed action has been reported), and a process
// that ends first has its moves flushed or committed by the quit sequence.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imap/session.hpp"

namespace tw {

struct UnfinishedMove {
  std::string source;
  std::uint32_t sourceValidity = 0;
  std::vector<std::uint32_t> uids;
  std::string target;
  // What the target was before the copy, so the copies can be told from
  // what was there already; absent when the server did not say.
  std::uint32_t targetValidity = 0;
  std::optional<std::uint32_t> targetUidNext;
  // The copy was answered OK; until then it may or may not have been made.
  bool copied = false;
};

// Takes every move of `moves` as far as it goes on `session` and removes
// those that are done with: finished, or found needing nothing (no copy was
// made, the source changed its UIDs or is gone). A move that failed again
// stays; once the session breaks the rest wait for the next one. Leaves the
// last folder it used selected.
boost::asio::awaitable<void> finish_unfinished_moves(ImapSession& session, std::vector<UnfinishedMove>& moves);

// Copies `uids` of the selected folder into `target` and deletes the
// originals, keeping a record in `moves` from before the copy until the
// originals are gone. The result is that of the copy or the deletion.
boost::asio::awaitable<Result<void>> copy_then_delete(ImapSession& session, std::vector<std::uint32_t> uids,
                                                      std::string target, std::vector<UnfinishedMove>& moves);

}  // namespace tw
