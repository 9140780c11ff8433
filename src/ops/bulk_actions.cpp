#include "ops/bulk_actions.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "imap/command.hpp"
#include "imap/errors.hpp"
#include "imap/mailbox.hpp"
#include "mail/folder_cache.hpp"
#include "mail/folders.hpp"
#include "mail/message_fetch.hpp"
#include "mail/session_pool.hpp"

namespace tw {
namespace {

// The role of the folder a moving kind goes to; none for notSpam and move,
// whose target is a path.
std::optional<SpecialUse> target_role(const BulkAction& action) {
  if (std::holds_alternative<bulk::Delete>(action)) return SpecialUse::trash;
  if (std::holds_alternative<bulk::Archive>(action)) return SpecialUse::archive;
  if (std::holds_alternative<bulk::Spam>(action)) return SpecialUse::junk;
  return std::nullopt;
}

boost::asio::awaitable<Result<std::string>> find_target(const BulkAction& action,
                                                        const std::string& account_id, SessionPool& pool) {
  if (const auto* move = std::get_if<bulk::Move>(&action)) co_return move->target;
  const auto role = target_role(action);
  if (!role) co_return std::string("INBOX");
  auto found = co_await resolve_special_folder(account_id, *role, pool);
  if (!found) co_return std::move(found).error();
  if (!*found) co_return command_error_new(ErrorCode::noFolder, format_bulk_action(action));
  co_return std::move(**found);
}

// Whether the server lists a folder of exactly this name.
boost::asio::awaitable<Result<bool>> folder_exists(ImapSession& session, std::string_view name) {
  ImapCommand command;
  command.add("LIST \"\" ");
  mailbox_argument(command, name);
  auto listed = co_await run_command(session, std::move(command));
  if (!listed) co_return error_code_from_imap_response(listed.failure());
  // The name is sent as a pattern: "%" and "*" in it are wildcards that also
  // list other folders ("Work%" lists "Work" and "Workshop"), so only a
  // folder of the very name counts.
  const std::string_view wanted = is_inbox_name(name) ? std::string_view("INBOX") : name;
  for (const ListedMailbox& listed_mailbox : listed_mailboxes(listed.value().responses)) {
    if (listed_mailbox.path == wanted) co_return true;
  }
  co_return false;
}

// A refused copy or move whose reply names no cause: a server that does not
// say TRYCREATE may still refuse because the target is missing, and the user
// is then told so rather than given an unknown failure.
boost::asio::awaitable<CommandError> named_refusal(ImapSession& session, CommandError refused,
                                                  std::string_view target) {
  auto exists = co_await folder_exists(session, target);
  if (exists && !*exists) refused.code = ErrorCode::noFolder;
  co_return refused;
}

// Which of the group's messages are still in its folder, asked on the
// account's next session after its connection broke during their move or
// deletion; that session finishes a recorded move of theirs first. None
// when it cannot tell: no session could be had, the move is still recorded
// (its check was refused), or the server did not answer. When the folder has
// changed its UIDs since, they no longer name the messages, and all count as
// still there.
boost::asio::awaitable<std::optional<std::vector<std::uint32_t>>> still_in_source(const FolderGroup& group,
                                                                                  std::uint32_t validity,
                                                                                  SessionPool& pool) {
  auto hold = co_await session_for_account(group.accountId, pool);
  if (!hold) co_return std::nullopt;
  if (hold->unfinished_moves().records(group.folder, validity, group.uids)) co_return std::nullopt;
  auto selected = co_await ensure_selected(**hold, group.folder);
  if (!selected) co_return std::nullopt;
  if (!(*hold)->selected || (*hold)->selected->uidValidity != validity) co_return group.uids;
  ImapCommand command;
  command.add("UID SEARCH UID ").add(uid_set_text(group.uids));
  auto found = co_await search_numbers(**hold, std::move(command));
  if (!found) co_return std::nullopt;
  co_return std::move(found).value();
}

}  // namespace

boost::asio::awaitable<Result<void>> move_uids(ImapSession& session, std::vector<std::uint32_t> uids,
                                               std::string_view target, UnfinishedMoves& unfinished) {
  if (uids.empty()) co_return Result<void>();
  if (!has_capability(session, "MOVE") && !has_capability(session, "IMAP4REV2")) {
    auto moved = co_await copy_then_delete(session, std::move(uids), std::string(target), unfinished);
    if (moved || moved.error().code != ErrorCode::unknown || session.busy || session.closed) co_return moved;
    co_return co_await named_refusal(session, std::move(moved).error(), target);
  }
  auto moved = co_await move_on_record(session, std::move(uids), std::string(target), unfinished);
  if (moved || moved.error().code != ErrorCode::unknown || session.busy || session.closed) co_return moved;
  co_return co_await named_refusal(session, std::move(moved).error(), target);
}

boost::asio::awaitable<Result<BulkOutcome>> apply_bulk_action(std::vector<MessageRef> messages, BulkAction action,
                                                              SessionPool& pool) {
  if (const auto* seen = std::get_if<bulk::Seen>(&action)) {
    auto changed = co_await set_message_flags(std::move(messages), "\\Seen", seen->value, pool);
    if (!changed) co_return std::move(changed).error();
    co_return BulkOutcome{};
  }
  if (const auto* flagged = std::get_if<bulk::Flagged>(&action)) {
    auto changed = co_await set_message_flags(std::move(messages), "\\Flagged", flagged->value, pool);
    if (!changed) co_return std::move(changed).error();
    co_return BulkOutcome{};
  }

  BulkOutcome outcome;
  const bool deleting = std::holds_alternative<bulk::Delete>(action);
  for (const auto& group : group_refs_by_folder(messages)) {
    // Looked up for every group: the groups may belong to different accounts.
    auto target = co_await find_target(action, group.accountId, pool);
    if (!target) co_return std::move(target).error();
    const bool in_target = *target == group.folder;
    // Archiving what is in Archive, or moving a message to its own folder, is done already.
    if (in_target && !deleting) continue;

    auto hold = co_await session_for_account(group.accountId, pool);
    if (!hold) co_return std::move(hold).error();
    auto selected = co_await ensure_selected(**hold, group.folder);
    if (!selected) co_return std::move(selected).error();
    const std::uint32_t validity = (*hold)->selected ? (*hold)->selected->uidValidity : 0;
    // Deleting inside Trash deletes for good.
    Result<void> done;
    if (in_target) {
      done = co_await delete_on_record(**hold, group.uids, hold->unfinished_moves());
    } else {
      done = co_await move_uids(**hold, group.uids, *target, hold->unfinished_moves());
    }
    if (done) {
      remove_cached_messages(group.accountId, group.folder, group.uids);
      continue;
    }
    // A refusal is the server's answer; only a broken exchange leaves the
    // server's part unknown.
    if (!(*hold)->busy && !(*hold)->closed) co_return std::move(done).error();
    // On record, the move is finished by the account's next session; a move
    // whose record could not be written is not. A deletion on record is
    // finished only where its flag reached the server, and may not have
    // happened otherwise: its messages then list again.
    const bool recorded = !in_target && hold->unfinished_moves().records(group.folder, validity, group.uids);
    hold->release();
    auto remaining = co_await still_in_source(group, validity, pool);
    if (!remaining) {
      if (recorded) {
        outcome.unconfirmed = true;
      } else if (!outcome.unrecorded) {
        outcome.unrecorded = std::move(done).error();
      }
      continue;
    }
    std::vector<std::uint32_t> gone;
    for (const std::uint32_t uid : group.uids) {
      if (std::find(remaining->begin(), remaining->end(), uid) == remaining->end()) gone.push_back(uid);
    }
    if (!gone.empty()) remove_cached_messages(group.accountId, group.folder, gone);
    if (!remaining->empty()) co_return std::move(done).error();
  }
  co_return outcome;
}

}  // namespace tw
