#include "ops/bulk_actions.hpp"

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

}  // namespace

boost::asio::awaitable<Result<void>> move_uids(ImapSession& session, std::vector<std::uint32_t> uids,
                                               std::string_view target, UnfinishedMoves& unfinished) {
  if (uids.empty()) co_return Result<void>();
  if (!has_capability(session, "MOVE") && !has_capability(session, "IMAP4REV2")) {
    auto moved = co_await copy_then_delete(session, std::move(uids), std::string(target), unfinished);
    if (moved || moved.error().code != ErrorCode::unknown || session.busy || session.closed) co_return moved;
    co_return co_await named_refusal(session, std::move(moved).error(), target);
  }
  ImapCommand command;
  command.add("UID MOVE ").add(uid_set_text(uids)).add(" ");
  mailbox_argument(command, target);
  auto outcome = co_await run_command(session, std::move(command));
  if (!outcome) {
    CommandError refused = error_code_from_imap_response(outcome.failure());
    if (outcome.failure().completion() == nullptr || refused.code != ErrorCode::unknown) co_return refused;
    co_return co_await named_refusal(session, std::move(refused), target);
  }
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> apply_bulk_action(std::vector<MessageRef> messages, BulkAction action,
                                                       SessionPool& pool) {
  if (const auto* seen = std::get_if<bulk::Seen>(&action))
    co_return co_await set_message_flags(std::move(messages), "\\Seen", seen->value, pool);
  if (const auto* flagged = std::get_if<bulk::Flagged>(&action))
    co_return co_await set_message_flags(std::move(messages), "\\Flagged", flagged->value, pool);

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
    // Deleting inside Trash deletes for good.
    Result<void> done;
    if (in_target) {
      done = co_await delete_uids(**hold, group.uids);
    } else {
      done = co_await move_uids(**hold, group.uids, *target, hold->unfinished_moves());
    }
    if (!done) co_return std::move(done).error();
    remove_cached_messages(group.accountId, group.folder, group.uids);
  }
  co_return Result<void>();
}

}  // namespace tw
