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

// Which of the move's originals the server copied although the client never
// heard it: those whose copy is among what arrived in the target since.
asio::awaitable<Result<std::vector<std::uint32_t>>> copied_originals(ImapSession& session,
                                                                    const UnfinishedMove& move) {
  std::vector<std::uint32_t> none;
  // A server that left UIDNEXT out of its STATUS answer did not say where
  // new messages begin: the copy may then be anywhere in the target, which
  // is read whole. Giving up instead would leave a copy made just before the
  // answer was lost beside its original for good.
  const std::uint32_t first_new = move.targetUidNext.value_or(1);
  auto originals = co_await uid_fetch(session, uid_set_text(move.uids), IDENTITY_ITEMS, true);
  if (!originals) co_return std::move(originals).error();
  if (originals->empty()) co_return none;

  auto target = co_await select_folder(session, move.target);
  if (!target) co_return std::move(target).error();
  // 0: the STATUS answer did not say (a UIDVALIDITY is never 0).
  if (move.targetValidity != 0 && target->uidValidity != move.targetValidity) co_return none;
  std::multiset<Identity> arrived;
  if (target->uidNext == 0 || target->uidNext > first_new) {
    auto copies = co_await uid_fetch(session, std::to_string(first_new) + ":*", IDENTITY_ITEMS, true);
    if (!copies) co_return std::move(copies).error();
    for (const auto& copy : *copies) {
      // "n:*" names the highest UID even when it is below n.
      if (copy.uid >= first_new) arrived.insert(identity_of(copy));
    }
  }
  std::vector<std::uint32_t> copied;
  for (const auto& original : *originals) {
    auto found = arrived.find(identity_of(original));
    if (found == arrived.end()) continue;
    arrived.erase(found);
    copied.push_back(original.uid);
  }
  co_return copied;
}

// A check for a lost copy that the server refused this often gives the move
// up, leaving its messages where they are: a server that keeps refusing
// would otherwise hold them from being moved again for ever.
constexpr std::uint32_t REFUSED_CHECK_LIMIT = 3;

// One move taken as far as it goes. True when nothing more is to be done for
// it: finished, found needing nothing, or its deletion refused by the server
// (asking again would be refused again); false while the connection broke on
// the way, and while a copy may exist that the server did not let the check
// see: dropped then, the move would leave the copy beside its original and a
// second move of the original would copy it again.
asio::awaitable<bool> finish_move(ImapSession& session, UnfinishedMove& move) {
  auto source = co_await select_folder(session, move.source);
  if (!source) co_return !session_broken(session);
  if (source->uidValidity != move.sourceValidity) co_return true;
  std::vector<std::uint32_t> originals = move.uids;
  if (!move.copied) {
    auto copied = co_await copied_originals(session, move);
    if (!copied) {
      if (session_broken(session)) co_return false;
      // A target that is gone took any copy with it.
      co_return copied.error().code == ErrorCode::noFolder || ++move.refusedChecks >= REFUSED_CHECK_LIMIT;
    }
    if (copied->empty()) co_return true;
    originals = std::move(copied).value();
    auto reselected = co_await select_folder(session, move.source);
    if (!reselected) co_return !session_broken(session);
    if (reselected->uidValidity != move.sourceValidity) co_return true;
  }
  auto deleted = co_await delete_uids(session, originals);
  co_return deleted.ok() || !session_broken(session);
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
  auto stored = load_json_for_update(unfinished_moves_path(account_id_), record_reader(parse_moves));
  if (!stored) {
    unread_ = std::move(stored).error();
    return;
  }
  loaded_ = true;
  unread_.reset();
  if (*stored) moves_ = std::move(**stored);
  waiting_.store(!moves_.empty());
}

std::optional<FileError> UnfinishedMoves::write() {
  waiting_.store(!moves_.empty());
  const auto path = unfinished_moves_path(account_id_);
  if (moves_.empty()) {
    remove_path(path);
    return std::nullopt;
  }
  std::string json;
  json::write(json, moves_);
  return save_json_atomic(path, json);
}

void UnfinishedMoves::save() {
  if (auto error = write()) std::cerr << "[mail] " << format_io_error(*error) << '\n';
}

std::optional<CommandError> UnfinishedMoves::add(UnfinishedMove move) {
  if (unread_) return unread_;
  moves_.push_back(std::move(move));
  if (auto error = write()) {
    // The file still holds the list as it was before.
    moves_.pop_back();
    waiting_.store(!moves_.empty());
    return storage_error(*error);
  }
  return std::nullopt;
}

UnfinishedMoves::UnfinishedMoves(std::string account_id) : account_id_(std::move(account_id)) {
  std::error_code error;
  waiting_.store(std::filesystem::exists(unfinished_moves_path(account_id_), error));
}

asio::awaitable<void> finish_unfinished_moves(ImapSession& session, UnfinishedMoves& moves) {
  auto& list = moves.list();
  bool changed = false;
  for (auto it = list.begin(); it != list.end() && !session_broken(session);) {
    const std::uint32_t refused = it->refusedChecks;
    const bool done = co_await finish_move(session, *it);
    changed = changed || it->refusedChecks != refused;
    if (done) {
      it = list.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) moves.save();
}

asio::awaitable<Result<void>> copy_then_delete(ImapSession& session, std::vector<std::uint32_t> uids,
                                               std::string target, UnfinishedMoves& moves) {
  if (uids.empty()) co_return Result<void>();
  if (!session.selected) co_return command_error_new(ErrorCode::unknown, "no folder selected");
  UnfinishedMove move{session.selected->name, session.selected->uidValidity, uids, target};
  // The copy of an earlier move of these messages may exist; a second one
  // would be a duplicate that nothing removes.
  for (const auto& earlier : moves.list()) {
    const bool overlaps = std::any_of(earlier.uids.begin(), earlier.uids.end(), [&uids](std::uint32_t uid) {
      return std::find(uids.begin(), uids.end(), uid) != uids.end();
    });
    if (earlier.source == move.source && earlier.sourceValidity == move.sourceValidity && overlaps) {
      co_return command_error_new(ErrorCode::unknown, "an earlier move of these messages is not finished");
    }
  }
  auto before = co_await folder_state(session, target);
  if (!before) co_return std::move(before).error();
  move.targetValidity = before->validity;
  move.targetUidNext = before->uidNext;
  // From here until the originals are gone the copy may exist. A copy that
  // is not on record could be left beside its original for good, so none
  // is made.
  if (auto error = moves.add(move)) co_return std::move(*error);
  const auto same = [&move](const UnfinishedMove& m) {
    return m.source == move.source && m.uids == move.uids && m.target == move.target;
  };
  const auto forget = [&moves, &same] {
    std::erase_if(moves.list(), same);
    moves.save();
  };

  ImapCommand command;
  command.add("UID COPY ").add(uid_set_text(uids)).add(" ");
  mailbox_argument(command, target);
  auto outcome = co_await run_command(session, std::move(command));
  if (!outcome) {
    // A refusal means nothing was copied; only a broken exchange leaves doubt.
    if (outcome.failure().completion() != nullptr) forget();
    co_return error_code_from_imap_response(outcome.failure());
  }
  for (auto& m : moves.list()) {
    if (same(m)) m.copied = true;
  }
  auto deleted = co_await delete_uids(session, uids);
  if (deleted) {
    forget();
  } else {
    moves.save();
  }
  co_return deleted;
}

}  // namespace tw
