#pragma once
// Moves on a server without MOVE are a copy, then the originals flagged
// \Deleted and expunged. A connection that breaks between those steps leaves
// the messages in both folders. Each such move is remembered from before its
// copy until it is finished: the account's next session (the broken one is
// never reused) first deletes the originals of a copy that was done, or of a
// copy the server carried out without the client hearing its answer, and
// leaves them where they are when no copy was made.
//
// The record lives beside the account's pooled session, under the same slot
// lock, and in the account's file cache/A/moves.json, so that a move cut
// just before the program ended is finished by the next start. Besides the
// account's next operation, the start-up warm-up and the account's watcher
// (once its connection is open again) finish what waits, so a duplicate does
// not stay until the user happens to do something.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/session.hpp"
#include "store/io_error.hpp"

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
  // How often the server refused the check for a copy whose answer was lost.
  std::uint32_t refusedChecks = 0;
};

// cache/A/moves.json of the account.
std::filesystem::path unfinished_moves_path(std::string_view account_id);

// One account's half-done copy-moves. Used under the account's slot lock,
// except waiting(), which any thread may ask.
class UnfinishedMoves {
 public:
  // Whether the account's file is there is looked at once, here.
  explicit UnfinishedMoves(std::string account_id);
  UnfinishedMoves(const UnfinishedMoves&) = delete;
  UnfinishedMoves& operator=(const UnfinishedMoves&) = delete;

  // Reads the account's file the first time; later calls keep what is in
  // memory. A missing file, or one that does not parse, reads as no moves. A
  // file that exists but cannot be read now reads as no moves this time and
  // is read again at the next call.
  void load();
  std::vector<UnfinishedMove>& list() { return moves_; }
  bool empty() const { return moves_.empty(); }
  // Writes the list to the account's file, or removes the file when the list
  // is empty. A file that cannot be written leaves a "[mail] " line on
  // standard error; the moves are still finished while the program runs.
  void save();
  // Adds a move about to be started and saves the list. When the file cannot
  // be written the move is taken back out and the failure returned, as the
  // storage error; so is the reason the file could not be read while load()
  // has not read it, as writing the list would drop the moves it holds.
  std::optional<CommandError> add(UnfinishedMove move);
  // Whether moves wait to be finished, before or after load().
  bool waiting() const { return waiting_.load(); }

 private:
  std::string account_id_;
  bool loaded_ = false;
  // Why the last load() could not read the file; none once it has.
  std::optional<CommandError> unread_;
  std::atomic<bool> waiting_{false};
  std::vector<UnfinishedMove> moves_;

  std::optional<FileError> write();
};

// Takes every move of `moves` as far as it goes on `session` and removes
// those that are done with: finished, found needing nothing (no copy was
// made, the source changed its UIDs or is gone, the target is gone), or
// whose deletion the server refused. A move whose check for a lost copy the
// server refused stays, until the third such refusal; once the session
// breaks the rest wait for the next one. Saves the list when it changed.
// Leaves the last folder it used selected.
boost::asio::awaitable<void> finish_unfinished_moves(ImapSession& session, UnfinishedMoves& moves);

// Copies `uids` of the selected folder into `target` and deletes the
// originals, keeping a record in `moves` (saved) from before the copy until
// the originals are gone. Nothing is copied when the target's state cannot
// be read first (without it a copy whose answer is lost could not be told
// from what was in the target already), nor while an earlier move of any of
// these messages is still recorded ("unknown"), nor when the record cannot
// be saved ("storage"). Otherwise the result is that of that reading, the
// copy or the deletion.
boost::asio::awaitable<Result<void>> copy_then_delete(ImapSession& session, std::vector<std::uint32_t> uids,
                                                      std::string target, UnfinishedMoves& moves);

}  // namespace tw
