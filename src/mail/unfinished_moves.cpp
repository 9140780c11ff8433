#include "mail/unfinished_moves.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "imap/fetch.hpp"
#include "imap/mailbox.hpp"
#include "imap/text.hpp"
#include "mail/folder_cache.hpp"
#include "records/record.hpp"
#include "store/io_error.hpp"
#include "store/json_file.hpp"
#include "store/record_reader.hpp"

namespace tw::json {

template <>
struct Record<UnfinishedMove> {
  static constexpr std::string_view expecting = "struct UnfinishedMove";
  static constexpr auto fields = std::tuple{
      required("source", &UnfinishedMove::source),
      required("sourceValidity", &UnfinishedMove::sourceValidity),
      required("uids", &UnfinishedMove::uids),
      required("target", &UnfinishedMove::target),
      required("targetValidity", &UnfinishedMove::targetValidity),
      optional("targetUidNext", &UnfinishedMove::targetUidNext),
      required("copied", &UnfinishedMove::copied),
      defaulted("refusedChecks", &UnfinishedMove::refusedChecks),
      defaulted("byMove", &UnfinishedMove::byMove),
      defaulted("deletion", &UnfinishedMove::deletion),
  };
};

}  // namespace tw::json

namespace tw {

namespace asio = boost::asio;

namespace {

// A copy keeps a message's arrival time, size and header, so these tell a
// copy from another message.
constexpr std::string_view IDENTITY_ITEMS = "(UID INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])";

using Identity = std::tuple<std::string, std::uint64_t, std::string>;

Identity identity_of(const FetchRecord& record) {
  return {record.internalDate.value_or(""), record.size, record.body ? record.body->to_string() : std::string()};
}

bool session_broken(const ImapSession& session) { return session.busy || session.closed; }

struct FolderState {
  std::uint32_t validity = 0;
  std::optional<std::uint32_t> uidNext;
};

// UIDVALIDITY and UIDNEXT of a folder that is not selected.
asio::awaitable<Result<FolderState>> folder_state(ImapSession& session, std::string_view name) {
  ImapCommand command;
  command.add("STATUS ");
  mailbox_argument(command, name);
  command.add(" (UIDNEXT UIDVALIDITY)");
  auto outcome = co_await run_command(session, std::move(command));
  if (!outcome) co_return error_code_from_imap_response(outcome.failure());
  FolderState state;
  for (const auto& response : outcome.value().responses) {
    const auto* data = response.data();
    if (data == nullptr || data->name != "STATUS" || data->vals.size() < 2) continue;
    const auto* items = data->vals[1].list();
    if (items == nullptr) continue;
    for (std::size_t i = 0; i + 1 < items->size(); i += 2) {
      const auto* name = (*items)[i].atom();
      const auto value = value_as_number((*items)[i + 1]);
      if (name == nullptr || !value || *value > std::numeric_limits<std::uint32_t>::max()) continue;
      const std::string word = ascii_upper(*name);
      if (word == "UIDNEXT") state.uidNext = static_cast<std::uint32_t>(*value);
      if (word == "UIDVALIDITY") state.validity = static_cast<std::uint32_t>(*value);
    }
  }
  co_return state;
}

// What a look at a copy-move found: the originals still in the source, and
// those of them the server copied although the client never heard it (their
// copies are among what arrived in the target since the move began).
struct CopyCheck {
  std::vector<std::uint32_t> present;
  std::vector<std::uint32_t> copied;
};

asio::awaitable<Result<CopyCheck>> check_copies(ImapSession& session, const UnfinishedMove& move) {
  CopyCheck check;
  // A server that left UIDNEXT out of its STATUS answer did not say where
  // new messages begin, nor does a record cut off before the target was
  // asked: the copy may then be anywhere in the target, which is read whole.
  // Giving up instead would leave a copy made just before the answer was lost
  // beside its original for good.
  const std::uint32_t first_new = move.targetUidNext.value_or(1);
  auto originals = co_await uid_fetch(session, uid_set_text(move.uids), IDENTITY_ITEMS, true);
  if (!originals) co_return std::move(originals).error();
  for (const auto& original : *originals) {
    if (std::find(move.uids.begin(), move.uids.end(), original.uid) != move.uids.end()) {
      check.present.push_back(original.uid);
    }
  }
  if (check.present.empty()) co_return check;

  auto target = co_await select_folder(session, move.target);
  if (!target) co_return std::move(target).error();
  // 0: not known (a UIDVALIDITY is never 0). A target made anew since took
  // any copy with it.
  if (move.targetValidity != 0 && target->uidValidity != move.targetValidity) co_return check;
  std::multiset<Identity> arrived;
  if (target->uidNext == 0 || target->uidNext > first_new) {
    auto copies = co_await uid_fetch(session, std::to_string(first_new) + ":*", IDENTITY_ITEMS, true);
    if (!copies) co_return std::move(copies).error();
    for (const auto& copy : *copies) {
      // "n:*" names the highest UID even when it is below n.
      if (copy.uid >= first_new) arrived.insert(identity_of(copy));
    }
  }
  for (const auto& original : *originals) {
    if (std::find(check.present.begin(), check.present.end(), original.uid) == check.present.end()) continue;
    auto found = arrived.find(identity_of(original));
    if (found == arrived.end()) continue;
    arrived.erase(found);
    check.copied.push_back(original.uid);
  }
  co_return check;
}

// A check for a lost copy, or for what is left in the source, that the
// server refused this often gives the move up, leaving its messages where
// they are: a server that keeps refusing would otherwise hold them from being
// moved again for ever.
constexpr std::uint32_t REFUSED_CHECK_LIMIT = 3;

// The source selected again after the target was looked at; false when it is
// not the folder the move's UIDs belong to any more.
asio::awaitable<Result<bool>> back_to_source(ImapSession& session, const UnfinishedMove& move) {
  if (!session.selected || session.selected->name != move.source) {
    auto source = co_await select_folder(session, move.source);
    if (!source) co_return std::move(source).error();
  }
  co_return session.selected && session.selected->uidValidity == move.sourceValidity;
}

// Moves `left`, messages of the move still in its (selected) source with no
// copy in the target, as the move was meant to. True when nothing more is to
// be done for the move: moved, or refused by the server.
asio::awaitable<bool> move_left(ImapSession& session, UnfinishedMove& move, std::vector<std::uint32_t> left,
                                UnfinishedMoves& moves) {
  if (has_capability(session, "MOVE") || has_capability(session, "IMAP4REV2")) {
    ImapCommand command;
    command.add("UID MOVE ").add(uid_set_text(left)).add(" ");
    mailbox_argument(command, move.target);
    auto outcome = co_await run_command(session, std::move(command));
    co_return outcome.ok() || !session_broken(session);
  }
  // A copy from here may have its answer lost in turn: where the target
  // stands before it is what will tell it from what was there.
  const UnfinishedMove before = move;
  auto state = co_await folder_state(session, move.target);
  if (!state) co_return !session_broken(session);
  move.targetValidity = state->validity;
  move.targetUidNext = state->uidNext;
  move.byMove = false;
  // A record still saying MOVE would have a copy whose answer is lost made
  // again by the next start.
  const auto unsaved = co_await moves.save();
  if (unsaved && before.byMove) {
    move = before;
    co_return false;
  }
  auto reselected = co_await back_to_source(session, move);
  if (!reselected) co_return !session_broken(session);
  if (!*reselected) co_return true;
  ImapCommand command;
  command.add("UID COPY ").add(uid_set_text(left)).add(" ");
  mailbox_argument(command, move.target);
  auto copied = co_await run_command(session, std::move(command));
  if (!copied) co_return !session_broken(session);
  move.uids = left;
  move.copied = true;
  co_await moves.save();
  auto deleted = co_await delete_uids(session, left);
  co_return deleted.ok() || !session_broken(session);
}

// A deletion cut off: of its messages (in the selected source) those still
// there and still flagged \Deleted are expunged, and only those. A message
// without the flag never got it from the deletion, or had it taken away
// since; it stays, and lists again. Without UIDPLUS the expunge spares
// \Deleted messages the deletion did not name (delete_uids). True when
// nothing more is to be done.
asio::awaitable<bool> finish_deletion(ImapSession& session, UnfinishedMove& move) {
  ImapCommand command;
  command.add("UID SEARCH UID ").add(uid_set_text(move.uids)).add(" DELETED");
  auto found = co_await search_numbers(session, std::move(command));
  if (!found) {
    if (session_broken(session)) co_return false;
    co_return ++move.refusedChecks >= REFUSED_CHECK_LIMIT;
  }
  std::vector<std::uint32_t> flagged;
  for (const std::uint32_t uid : *found) {
    if (std::find(move.uids.begin(), move.uids.end(), uid) != move.uids.end()) flagged.push_back(uid);
  }
  if (flagged.empty()) co_return true;
  auto deleted = co_await delete_uids(session, flagged);
  co_return deleted.ok() || !session_broken(session);
}

// One move taken as far as it goes. True when nothing more is to be done for
// it: finished, found needing nothing, or refused by the server (asking again
// would be refused again); false while the connection broke on the way, and
// while the server did not let the check see whether a copy exists or which
// messages are left: dropped then, the move would not be finished, or its
// copy would be left beside its original and made again by a second move.
asio::awaitable<bool> finish_move(ImapSession& session, UnfinishedMove& move, UnfinishedMoves& moves) {
  auto source = co_await select_folder(session, move.source);
  if (!source) co_return !session_broken(session);
  if (source->uidValidity != move.sourceValidity) co_return true;
  if (move.deletion) co_return co_await finish_deletion(session, move);
  if (move.copied) {
    auto deleted = co_await delete_uids(session, move.uids);
    co_return deleted.ok() || !session_broken(session);
  }
  std::vector<std::uint32_t> left;
  if (move.byMove) {
    ImapCommand command;
    command.add("UID SEARCH UID ").add(uid_set_text(move.uids));
    auto found = co_await search_numbers(session, std::move(command));
    if (!found) {
      if (session_broken(session)) co_return false;
      co_return ++move.refusedChecks >= REFUSED_CHECK_LIMIT;
    }
    for (const std::uint32_t uid : *found) {
      if (std::find(move.uids.begin(), move.uids.end(), uid) != move.uids.end()) left.push_back(uid);
    }
  } else {
    auto check = co_await check_copies(session, move);
    if (!check) {
      if (session_broken(session)) co_return false;
      // A target that is gone took any copy with it.
      co_return check.error().code == ErrorCode::noFolder || ++move.refusedChecks >= REFUSED_CHECK_LIMIT;
    }
    auto reselected = co_await back_to_source(session, move);
    if (!reselected) co_return !session_broken(session);
    if (!*reselected) co_return true;
    if (!check->copied.empty()) {
      auto deleted = co_await delete_uids(session, check->copied);
      if (!deleted) co_return !session_broken(session);
    }
    for (const std::uint32_t uid : check->present) {
      if (std::find(check->copied.begin(), check->copied.end(), uid) == check->copied.end()) left.push_back(uid);
    }
  }
  if (left.empty()) co_return true;
  co_return co_await move_left(session, move, std::move(left), moves);
}

json::JsonResult<std::vector<UnfinishedMove>> parse_moves(std::string_view bytes) {
  return json::parse<std::vector<UnfinishedMove>>(bytes);
}

}  // namespace

std::filesystem::path unfinished_moves_path(std::string_view account_id) {
  return account_cache_dir(account_id) / "moves.json";
}

void UnfinishedMoves::load() {
  if (loaded_) return;
  auto stored = load_json_for_update(unfinished_moves_path(account_id_), MOVES_FILE_LIMIT, record_reader(parse_moves));
  if (!stored) {
    unread_ = std::move(stored).error();
    return;
  }
  loaded_ = true;
  unread_.reset();
  if (*stored) moves_ = std::move(**stored);
  waiting_.store(!moves_.empty());
}

asio::awaitable<std::optional<FileError>> UnfinishedMoves::write(FileSync sync) {
  waiting_.store(!moves_.empty());
  std::optional<std::string> json;
  if (!moves_.empty()) json::write(json.emplace(), moves_);
  co_return co_await file_.write(std::move(json), sync);
}

asio::awaitable<std::optional<FileError>> UnfinishedMoves::save(FileSync sync) {
  auto error = co_await write(sync);
  if (error) std::cerr << "[mail] " << format_io_error(*error) << '\n';
  co_return error;
}

bool UnfinishedMoves::records(std::string_view source, std::uint32_t validity,
                              const std::vector<std::uint32_t>& uids) const {
  return std::any_of(moves_.begin(), moves_.end(), [&](const UnfinishedMove& move) {
    return move.source == source && move.sourceValidity == validity &&
           std::any_of(move.uids.begin(), move.uids.end(), [&uids](std::uint32_t uid) {
             return std::find(uids.begin(), uids.end(), uid) != uids.end();
           });
  });
}

asio::awaitable<std::optional<CommandError>> UnfinishedMoves::add(UnfinishedMove move, FileSync sync) {
  if (unread_) co_return unread_;
  moves_.push_back(std::move(move));
  if (auto error = co_await write(sync)) {
    // The file still holds the list as it was before.
    moves_.pop_back();
    waiting_.store(!moves_.empty());
    co_return storage_error(*error);
  }
  co_return std::nullopt;
}

UnfinishedMoves::UnfinishedMoves(std::string account_id)
    : account_id_(std::move(account_id)), file_(unfinished_moves_path(account_id_)) {
  std::error_code error;
  waiting_.store(std::filesystem::exists(unfinished_moves_path(account_id_), error));
}

asio::awaitable<void> finish_unfinished_moves(ImapSession& session, UnfinishedMoves& moves) {
  auto& list = moves.list();
  bool changed = false;
  for (auto it = list.begin(); it != list.end() && !session_broken(session);) {
    const UnfinishedMove before = *it;
    const bool done = co_await finish_move(session, *it, moves);
    changed = changed || !(*it == before);
    if (done) {
      it = list.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) co_await moves.save();
}

namespace {

// The move of `uids` out of the selected folder, put on record. None when an
// earlier move of any of them still is: its copy may exist, and a second one
// would be a duplicate that nothing removes; or a second move would take the
// messages elsewhere than the first is finished to.
Result<UnfinishedMove> new_move(const ImapSession& session, const std::vector<std::uint32_t>& uids,
                                std::string target, const UnfinishedMoves& moves) {
  if (!session.selected) return command_error_new(ErrorCode::unknown, "no folder selected");
  if (moves.records(session.selected->name, session.selected->uidValidity, uids)) {
    return command_error_new(ErrorCode::unknown, "an earlier move of these messages is not finished");
  }
  return UnfinishedMove{session.selected->name, session.selected->uidValidity, uids, std::move(target)};
}

// The record of `move` in the list, while it is there.
UnfinishedMove* on_record(UnfinishedMoves& moves, const UnfinishedMove& move) {
  for (auto& recorded : moves.list()) {
    if (recorded.source == move.source && recorded.sourceValidity == move.sourceValidity &&
        recorded.uids == move.uids && recorded.target == move.target) {
      return &recorded;
    }
  }
  return nullptr;
}

asio::awaitable<void> forget(UnfinishedMoves& moves, const UnfinishedMove& move) {
  const auto* recorded = on_record(moves, move);
  if (recorded == nullptr) co_return;
  std::erase_if(moves.list(), [recorded](const UnfinishedMove& m) { return &m == recorded; });
  co_await moves.save();
}

}  // namespace

asio::awaitable<Result<void>> copy_then_delete(ImapSession& session, std::vector<std::uint32_t> uids,
                                               std::string target, UnfinishedMoves& moves) {
  if (uids.empty()) co_return Result<void>();
  auto move = new_move(session, uids, target, moves);
  if (!move) co_return std::move(move).error();
  // On record before anything goes out: a connection that breaks from here on
  // leaves the move to the next session, which copies what has no copy yet.
  // A copy that is not on record could be left beside its original for good,
  // so none is made. STATUS changes nothing on the server, so this first
  // write need not wait for the disk; the one made before the copy does.
  if (auto error = co_await moves.add(*move, FileSync::unflushed)) co_return std::move(*error);

  auto before = co_await folder_state(session, target);
  if (!before) {
    // A refusal means nothing was copied; only a broken exchange leaves the
    // move to finish.
    if (!session_broken(session)) co_await forget(moves, *move);
    co_return std::move(before).error();
  }
  if (auto* recorded = on_record(moves, *move)) {
    recorded->targetValidity = before->validity;
    recorded->targetUidNext = before->uidNext;
  }
  if (auto unsaved = co_await moves.save()) {
    // Not on disk, a copy whose answer were lost could not outlive a crash
    // of the system with its record.
    co_await forget(moves, *move);
    co_return storage_error(*unsaved);
  }

  ImapCommand command;
  command.add("UID COPY ").add(uid_set_text(uids)).add(" ");
  mailbox_argument(command, target);
  auto outcome = co_await run_command(session, std::move(command));
  if (!outcome) {
    if (outcome.failure().completion() != nullptr) co_await forget(moves, *move);
    co_return error_code_from_imap_response(outcome.failure());
  }
  if (auto* recorded = on_record(moves, *move)) recorded->copied = true;
  auto deleted = co_await delete_uids(session, uids);
  if (deleted) {
    co_await forget(moves, *move);
  } else {
    co_await moves.save();
  }
  co_return deleted;
}

asio::awaitable<Result<void>> move_on_record(ImapSession& session, std::vector<std::uint32_t> uids,
                                             std::string target, UnfinishedMoves& moves) {
  if (uids.empty()) co_return Result<void>();
  auto move = new_move(session, uids, target, moves);
  if (!move) co_return std::move(move).error();
  move->byMove = true;
  // Without the record the move still goes out; should its connection break,
  // the action can only say that it may not have happened.
  if (auto error = co_await moves.add(*move)) std::cerr << "[mail] " << format_command_error(*error) << '\n';

  ImapCommand command;
  command.add("UID MOVE ").add(uid_set_text(uids)).add(" ");
  mailbox_argument(command, target);
  auto outcome = co_await run_command(session, std::move(command));
  // Only a broken exchange leaves the move to finish.
  if (outcome || outcome.failure().completion() != nullptr) co_await forget(moves, *move);
  if (!outcome) co_return error_code_from_imap_response(outcome.failure());
  co_return Result<void>();
}

asio::awaitable<Result<void>> delete_on_record(ImapSession& session, std::vector<std::uint32_t> uids,
                                               UnfinishedMoves& moves) {
  if (uids.empty()) co_return Result<void>();
  auto move = new_move(session, uids, std::string(), moves);
  if (!move) co_return std::move(move).error();
  move->deletion = true;
  if (auto error = co_await moves.add(*move)) co_return std::move(*error);
  auto deleted = co_await delete_uids(session, uids);
  // A refusal leaves nothing to finish: the server either did not flag the
  // messages, or refused the expunge, whose flags the list then hides
  // until the user deletes again. Only a broken exchange leaves the
  // deletion to the next session.
  if (deleted || !session_broken(session)) co_await forget(moves, *move);
  co_return deleted;
}

}  // namespace tw
