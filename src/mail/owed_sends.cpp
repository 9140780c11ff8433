#include "mail/owed_sends.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "accounts/account_store.hpp"
#include "drafts/local_drafts.hpp"
#include "imap/command.hpp"
#include "imap/mailbox.hpp"
#include "mail/folder_cache.hpp"
#include "mail/folders.hpp"
#include "mail/message_fetch.hpp"
#include "mail/server_drafts.hpp"
#include "store/atomic_file.hpp"
#include "store/data_dir.hpp"
#include "store/diagnostic.hpp"
#include "store/file_key.hpp"
#include "store/json_file.hpp"

namespace tw {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view OUTBOX = "outbox";

fs::path record_path(std::string_view draft_id) { return data_dir_join2(OUTBOX, safe_file_key(draft_id) + ".json"); }
fs::path message_path(std::string_view draft_id) { return data_dir_join2(OUTBOX, safe_file_key(draft_id) + ".eml"); }

std::optional<OwedSend> read_record(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto parsed = json::parse<OwedSend>(*bytes);
  if (!parsed) {
    log_line("[mail] ", path.filename().string() + ": " + parsed.error());
    return std::nullopt;
  }
  return std::move(parsed).value();
}

std::optional<OwedSend> read_record_of(std::string_view draft_id) { return read_record(record_path(draft_id)); }

// Who works on which records now: a send on its own draft's, a finisher on
// an account's.
struct Workers {
  std::mutex lock;
  std::set<std::string> drafts;
  std::set<std::string> accounts;
  // Of `drafts`, those whose own send works on them.
  std::set<std::string> sends;
};

Workers& workers() {
  static auto* shared = new Workers();
  return *shared;
}

std::mutex checkpoint_lock;
std::function<void(std::string_view)>& checkpoint_hook() {
  static auto* hook = new std::function<void(std::string_view)>();
  return *hook;
}

// A connection that failed, rather than a server that answered: worth
// trying again with the next session.
bool worth_retrying(const CommandError& error) {
  return error.code == ErrorCode::unreachable || error.code == ErrorCode::timeout || error.code == ErrorCode::tls ||
         error.code == ErrorCode::auth || error.code == ErrorCode::storage;
}

asio::awaitable<Result<void>> append_copy(ImapSession& session, const std::string& folder, const std::string& message) {
  ImapCommand command;
  command.add("APPEND ");
  mailbox_argument(command, folder);
  command.add(" (\\Seen) ");
  command.parts.push_back({std::move(command.tail), message});
  command.tail.clear();
  ImapOutcome outcome = co_await run_command(session, std::move(command));
  if (!outcome) co_return error_code_from_imap_response(outcome.failure());
  co_return Result<void>{};
}

// The copy in Sent, made only when the Sent folder holds no message with
// the same Message-ID. `before_append` runs once nothing was found.
// Answers whether the copy was there before.
asio::awaitable<Result<bool>> ensure_sent_copy(const std::string& account_id, const std::string& folder,
                                               const std::string& message, bool look_first, SessionPool& pool,
                                               const std::function<std::optional<CommandError>()>& before_append) {
  if (look_first) {
    auto hold = co_await session_for_account(account_id, pool);
    if (!hold) co_return std::move(hold).error();
    auto found = co_await find_appended_uid(**hold, folder, message);
    if (!found) co_return std::move(found).error();
    if (*found) co_return true;
  }
  if (before_append) {
    if (auto stopped = before_append()) co_return *stopped;
  }
  {
    auto hold = co_await session_for_account(account_id, pool);
    if (!hold) co_return std::move(hold).error();
    const std::uint64_t answers_before = hold->session().answers;
    auto appended = co_await append_copy(**hold, folder, message);
    if (appended) co_return false;
    if (!lost_before_answer(hold->session(), answers_before, appended.error())) co_return std::move(appended).error();
  }
  // The connection broke before the answer: the server may have stored the
  // copy all the same. A new session looks before anything is reported.
  auto hold = co_await session_for_account(account_id, pool);
  if (!hold) co_return std::move(hold).error();
  auto found = co_await find_appended_uid(**hold, folder, message);
  if (!found) co_return std::move(found).error();
  if (*found) co_return false;
  co_return command_error_new(ErrorCode::unreachable, "connection lost during APPEND; the copy is not in Sent");
}

asio::awaitable<Result<void>> remove_server_draft(const MessageRef& ref, SessionPool& pool) {
  {
    auto hold = co_await session_for_account(ref.accountId, pool);
    if (!hold) co_return std::move(hold).error();
    auto selected = co_await ensure_selected(**hold, ref.folder);
    if (!selected) co_return selected;
    const std::vector<std::uint32_t> uids{ref.uid};
    auto deleted = co_await delete_uids(**hold, uids);
    if (!deleted) co_return deleted;
  }
  remove_cached_messages(ref.accountId, ref.folder, {ref.uid});
  co_return Result<void>{};
}

}  // namespace

std::optional<FileError> record_owed_send(const OwedSend& owed, std::string_view message) {
  if (auto failed = save_bytes_atomic(message_path(owed.draftId), message)) return failed;
  if (auto failed = update_owed_send(owed)) {
    std::error_code ignored;
    fs::remove(message_path(owed.draftId), ignored);
    return failed;
  }
  return std::nullopt;
}

std::optional<FileError> update_owed_send(const OwedSend& owed) {
  std::string text;
  json::write(text, owed);
  return save_bytes_atomic(record_path(owed.draftId), text);
}

void drop_owed_send(std::string_view draft_id) {
  std::error_code ignored;
  fs::remove(record_path(draft_id), ignored);
  fs::remove(message_path(draft_id), ignored);
}

void forget_maybe_sent(std::string_view draft_id) {
  auto owed = read_record_of(draft_id);
  if (owed && owed->settled) drop_owed_send(draft_id);
}

std::vector<OwedSend> list_owed_sends() {
  std::vector<OwedSend> out;
  std::error_code error;
  fs::directory_iterator listing(data_dir_join(OUTBOX), error);
  if (error) return out;
  for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    if (path.extension() != ".json") continue;
    if (auto owed = read_record(path)) out.push_back(std::move(*owed));
  }
  return out;
}

std::optional<std::string> owed_send_message(std::string_view draft_id) { return read_file(message_path(draft_id)); }

std::set<std::string> maybe_sent_drafts() {
  std::set<std::string> out;
  for (OwedSend& owed : list_owed_sends()) {
    if (owed.accepted && !owed.maybeSent) continue;
    {
      std::lock_guard guard(workers().lock);
      if (workers().sends.contains(owed.draftId)) continue;
    }
    out.insert(std::move(owed.draftId));
  }
  return out;
}

asio::awaitable<OwedOutcome> settle_owed_send(OwedSend owed, std::string message, SessionPool& pool,
                                              bool look_first, std::function<void(std::string_view)> checkpoint) {
  OwedOutcome outcome;
  bool retry = false;
  bool copy_was_there = false;

  auto sent = co_await resolve_special_folder(owed.accountId, SpecialUse::sent, pool);
  if (!sent) {
    retry = worth_retrying(sent.error());
    outcome.sent_copy_failure = std::move(sent).error();
  } else if (sent->has_value()) {
    auto before_append = [&owed]() -> std::optional<CommandError> {
      if (owed.accepted || owed.maybeSent) return std::nullopt;
      // Said before the copy is made: a copy found later is then no proof.
      owed.maybeSent = true;
      if (auto failed = update_owed_send(owed)) return command_error_new(ErrorCode::storage, format_io_error(*failed));
      return std::nullopt;
    };
    auto copied = co_await ensure_sent_copy(owed.accountId, **sent, message, look_first, pool, before_append);
    if (!copied) {
      retry = worth_retrying(copied.error());
      outcome.sent_copy_failure = std::move(copied).error();
    } else {
      copy_was_there = *copied;
      if (checkpoint) checkpoint("after-append");
    }
  }
  if (outcome.sent_copy_failure) {
    log_line("[mail] ", "copy to Sent failed: " + format_command_error(*outcome.sent_copy_failure));
  }

  if (!retry && owed.replyToRef) {
    std::vector<MessageRef> refs{*owed.replyToRef};
    auto flagging = set_message_flags(std::move(refs), "\\Answered", true, pool);
    auto flagged = co_await std::move(flagging);
    if (!flagged) retry = worth_retrying(flagged.error());
  }
  if (!retry && owed.serverRef) {
    auto removed = co_await remove_server_draft(*owed.serverRef, pool);
    if (!removed) retry = worth_retrying(removed.error());
  }
  if (retry) co_return outcome;

  outcome.finished = true;
  if (owed.accepted || (copy_was_there && !owed.maybeSent)) {
    delete_local_draft(owed.draftId);
    drop_owed_send(owed.draftId);
    co_return outcome;
  }
  // Sent held no copy of a message whose acceptance was never heard: the
  // draft stays, to be offered as one that may have been sent.
  owed.maybeSent = true;
  owed.settled = true;
  if (auto failed = update_owed_send(owed)) {
    log_line("[mail] ", format_io_error(*failed));
    outcome.finished = false;
    co_return outcome;
  }
  std::error_code ignored;
  fs::remove(message_path(owed.draftId), ignored);
  co_return outcome;
}

void claim_owed_send(std::string_view draft_id) {
  std::lock_guard guard(workers().lock);
  workers().drafts.emplace(draft_id);
  workers().sends.emplace(draft_id);
}

void release_owed_send(std::string_view draft_id) {
  std::lock_guard guard(workers().lock);
  workers().drafts.erase(std::string(draft_id));
  workers().sends.erase(std::string(draft_id));
}

namespace {

// Runs with the account claimed in workers().accounts and gives it back at
// the end.
asio::awaitable<void> finish_claimed(std::string account_id, SessionPool& pool) {
  struct Leave {
    std::string account;
    ~Leave() {
      std::lock_guard guard(workers().lock);
      workers().accounts.erase(account);
    }
  } leave{account_id};

  for (OwedSend& owed : list_owed_sends()) {
    if (owed.accountId != account_id || owed.settled) continue;
    {
      std::lock_guard guard(workers().lock);
      if (workers().drafts.contains(owed.draftId)) continue;
      workers().drafts.insert(owed.draftId);
    }
    struct Release {
      std::string draft;
      ~Release() { release_owed_send(draft); }
    } release{owed.draftId};
    // Read again now that it is ours: a send may have finished it meanwhile.
    auto current = read_record_of(owed.draftId);
    if (!current || current->settled) continue;
    auto message = owed_send_message(owed.draftId);
    if (!message) {
      log_line("[mail] ", "the message of an unfinished send is gone: " + owed.draftId);
      drop_owed_send(owed.draftId);
      continue;
    }
    auto outcome = co_await settle_owed_send(std::move(*current), std::move(*message), pool);
    // The server could not be reached: the rest waits for the next session.
    if (!outcome.finished) co_return;
  }
}

bool claim_account(const std::string& account_id) {
  std::lock_guard guard(workers().lock);
  return workers().accounts.insert(account_id).second;
}

}  // namespace

asio::awaitable<void> finish_owed_sends(std::string account_id, SessionPool& pool) {
  if (!claim_account(account_id)) co_return;
  co_await finish_claimed(std::move(account_id), pool);
}

namespace {

bool has_unsettled(std::string_view account_id) {
  for (const OwedSend& owed : list_owed_sends()) {
    if (owed.settled || (!account_id.empty() && owed.accountId != account_id)) continue;
    std::lock_guard guard(workers().lock);
    if (!workers().drafts.contains(owed.draftId) && !workers().accounts.contains(owed.accountId)) return true;
  }
  return false;
}

}  // namespace

void start_finishing_owed_sends(std::string_view account_id, SessionPool& pool) {
  if (!has_unsettled(account_id)) return;
  // Claimed before the task starts, so a flush that looks right after
  // this already waits for it.
  std::string account(account_id);
  if (!claim_account(account)) return;
  spawn(Runtime::shared().executor(), [account, &pool]() { return finish_claimed(account, pool); });
}

void start_finishing_all_owed_sends(SessionPool& pool) {
  std::set<std::string> accounts;
  for (const OwedSend& owed : list_owed_sends()) {
    if (!owed.settled) accounts.insert(owed.accountId);
  }
  for (const auto& account : accounts) start_finishing_owed_sends(account, pool);
}

bool owed_sends_idle() {
  std::lock_guard guard(workers().lock);
  return workers().accounts.empty();
}

void set_send_checkpoint(std::function<void(std::string_view)> hook) {
  std::lock_guard guard(checkpoint_lock);
  checkpoint_hook() = std::move(hook);
}

void send_checkpoint(std::string_view point) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard guard(checkpoint_lock);
    hook = checkpoint_hook();
  }
  if (hook) hook(point);
}

}  // namespace tw
