#pragma once
// A move that a broken connection cuts off leaves the server's part unknown.
// Each move is therefore put on record before its first command goes out,
// and taken off once the server has answered; what is still on record when
// the account's next session starts (the broken one is never reused) is
// finished there: messages still in the source folder are moved, copies a
// copy-move made are not made again, and a message gone from the source is
// done with.
//
// With MOVE the server moves each message whole or not at all, so a message
// still in the source has no copy anywhere. Without MOVE a move is a copy,
// then the originals flagged \Deleted and expunged; a connection that breaks
// between those steps leaves the messages in both folders, and a copy whose
// answer was lost is told from what the target held by what arrived there
// since the move began.
//
// A deletion inside Trash (the messages flagged \Deleted, then expunged) is
// recorded the same way: cut off after the flag went out, it would leave the
// messages hidden from every list and never expunged. The next session
// expunges those of its messages that are still there and still flagged
// \Deleted; one that never got the flag is left alone and listed as before.
//
// The record lives beside the account's pooled session, under the same slot
// lock, and in the account's file cache/A/moves.json, so that a move cut
// just before the program ended is finished by the next start. Besides the
// account's next operation, the start-up warm-up and the account's watcher
// (once its connection is open again) finish what waits, so a move does not
// wait until the user happens to do something.
//
// A record costs one file and one folder sync, made on the blocking pool
// before the command that changes the server goes out; a record written
// before a command that only reads (STATUS of a copy's target) is not synced,
// as a crash of the whole system there loses nothing on the server.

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
#include "store/pooled_write.hpp"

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
  // Sent as UID MOVE: a message still in the source was not moved, and no
  // copy of it is to be looked for.
  bool byMove = false;
  // A deletion for good of `uids` (no target): what is left of it is
  // expunged, never moved.
  bool deletion = false;
  bool operator==(const UnfinishedMove&) const = default;
};

// cache/A/moves.json of the account.
std::filesystem::path unfinished_moves_path(std::string_view account_id);

// One account's moves on record. Used under the account's slot lock,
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
  // Writes the list to the account's file (synced unless told otherwise, on
  // the blocking pool), or removes the file when the list is empty; the
  // failure when it could not. A file that cannot be written leaves a
  // "[mail] " line on standard error; the moves are still finished while the
  // program runs.
  boost::asio::awaitable<std::optional<FileError>> save(FileSync sync = FileSync::flushed);
  // Adds a move about to be started and saves the list. When the file cannot
  // be written the move is taken back out and the failure returned, as the
  // storage error; so is the reason the file could not be read while load()
  // has not read it, as writing the list would drop the moves it holds.
  boost::asio::awaitable<std::optional<CommandError>> add(UnfinishedMove move, FileSync sync = FileSync::flushed);
  // Whether moves wait to be finished, before or after load().
  bool waiting() const { return waiting_.load(); }
  // Whether a move of any of `uids` out of `source` (with that UIDVALIDITY)
  // is on record.
  bool records(std::string_view source, std::uint32_t validity, const std::vector<std::uint32_t>& uids) const;

 private:
  std::string account_id_;
  bool loaded_ = false;
  // Why the last load() could not read the file; none once it has.
  std::optional<CommandError> unread_;
  std::atomic<bool> waiting_{false};
  std::vector<UnfinishedMove> moves_;
  PooledFile file_;

  boost::asio::awaitable<std::optional<FileError>> write(FileSync sync);
};

// Takes every move of `moves` as far as it goes on `session` and removes
// those that are done with: finished (the messages still in the source moved,
// the originals of copies made deleted), or found needing nothing (the
// messages are gone from the source, the source changed its UIDs or is gone,
// the target is gone), or refused by the server (asking again would be
// refused again). A move whose check for a lost copy, or for what is left in
// the source, the server refused stays, until the third such refusal; once
// the session breaks the rest wait for the next one. Saves the list when it
// changed. Leaves the last folder it used selected.
boost::asio::awaitable<void> finish_unfinished_moves(ImapSession& session, UnfinishedMoves& moves);

// Copies `uids` of the selected folder into `target` and deletes the
// originals, keeping a record in `moves` (saved) from before the first
// command until the originals are gone. Nothing is sent while an earlier move
// of any of these messages is still recorded ("unknown"), nor when the record
// cannot be saved ("storage"): a copy whose answer were lost would then be
// left beside its original with nothing to finish it. Otherwise the result is
// that of reading the target's state, the copy or the deletion.
boost::asio::awaitable<Result<void>> copy_then_delete(ImapSession& session, std::vector<std::uint32_t> uids,
                                                      std::string target, UnfinishedMoves& moves);

// UID MOVE of `uids` of the selected folder into `target`, on record in
// `moves` from before the command until its answer. A record that cannot be
// saved does not hold the move back: the server leaves no message half moved,
// but a move cut off then has nothing to finish it. Nothing is sent while an
// earlier move of any of these messages is still recorded ("unknown").
boost::asio::awaitable<Result<void>> move_on_record(ImapSession& session, std::vector<std::uint32_t> uids,
                                                    std::string target, UnfinishedMoves& moves);

// Deletes `uids` of the selected folder for good (delete_uids), on record in
// `moves` from before the first command until the answer. Nothing is sent
// while an earlier move of any of these messages is still recorded
// ("unknown"), nor when the record cannot be saved ("storage"): a deletion
// cut off after its flag would leave the messages hidden and kept.
boost::asio::awaitable<Result<void>> delete_on_record(ImapSession& session, std::vector<std::uint32_t> uids,
                                                      UnfinishedMoves& moves);

}  // namespace tw
