// The finisher: does what sends still owe, one record at a time. The
// records themselves are in owed_send_record.cpp.

#include "mail/owed_sends.hpp"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "async/pending_wait.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "imap/command.hpp"
#include "imap/mailbox.hpp"
#include "mail/folder_cache.hpp"
#include "mail/folders.hpp"
#include "mail/message_fetch.hpp"
#include "mail/server_drafts.hpp"
#include "store/diagnostic.hpp"

namespace tw {

namespace asio = boost::asio;

namespace {

// Who works on which records now: a send on its own draft's, a finisher on
// an account's.
// A claimed draft keeps the waits of those who want it next.
struct Workers {
  std::mutex lock;
  std::map<std::string, std::vector<std::shared_ptr<PendingWait>>, std::less<>> drafts;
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

// Whether the Sent folder holds a message with the message's Message-ID.
asio::awaitable<Result<bool>> find_sent_copy(const std::string& account_id, const std::string& folder,
                                             const std::string& message, SessionPool& pool) {
  auto hold = co_await session_for_account(account_id, pool);
  if (!hold) co_return std::move(hold).error();
  auto found = co_await find_appended_uid(**hold, folder, message);
  if (!found) co_return std::move(found).error();
  co_return found->has_value();
}

// The copy in Sent, made only when the Sent folder holds no message with
// the same Message-ID. Answers whether the copy was there before.
asio::awaitable<Result<bool>> ensure_sent_copy(const std::string& account_id, const std::string& folder,
                                               const std::string& message, bool look_first, SessionPool& pool) {
  if (look_first) {
    auto found = co_await find_sent_copy(account_id, folder, message, pool);
    if (!found) co_return std::move(found).error();
    if (*found) co_return true;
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

// Deletes the draft's server copy the record names, only from the account's
// Drafts folder and only while the folder and the copy are still those the
// send knew (the UIDVALIDITY and the Message-ID, as far as they were
// recorded). Anything else is left alone, with one line to say so.
asio::awaitable<Result<void>> remove_server_draft(const OwedSend& owed, SessionPool& pool) {
  const MessageRef& ref = *owed.serverRef;
  auto drafts = co_await resolve_special_folder(owed.accountId, SpecialUse::drafts, pool);
  if (!drafts) co_return std::move(drafts).error();
  if (ref.accountId != owed.accountId || !drafts->has_value() || **drafts != ref.folder ||
      (!owed.serverValidity && !owed.serverMessageId)) {
    log_line("[mail] ", "an unfinished send names no draft of the account's Drafts folder: " + owed.draftId);
    co_return Result<void>{};
  }
  {
    auto hold = co_await session_for_account(ref.accountId, pool);
    if (!hold) co_return std::move(hold).error();
    auto selected = co_await ensure_selected(**hold, ref.folder);
    if (!selected) co_return selected;
    bool same = !owed.serverValidity ||
                (hold->session().selected && hold->session().selected->uidValidity == *owed.serverValidity);
    if (same) {
      ImapCommand search;
      search.add("UID SEARCH UID ").add(std::to_string(ref.uid));
      if (owed.serverMessageId) {
        search.add(" HEADER MESSAGE-ID ");
        quote_string(search, *owed.serverMessageId);
      }
      auto found = co_await search_numbers(**hold, std::move(search));
      if (!found) co_return std::move(found).error();
      same = std::find(found->begin(), found->end(), ref.uid) != found->end();
    }
    if (!same) {
      log_line("[mail] ", "the draft's server copy is no longer the one the send knew: " + owed.draftId);
      co_return Result<void>{};
    }
    const std::vector<std::uint32_t> uids{ref.uid};
    auto deleted = co_await delete_uids(**hold, uids);
    if (!deleted) co_return deleted;
  }
  remove_cached_messages(ref.accountId, ref.folder, {ref.uid});
  co_return Result<void>{};
}

// What a record still says about its draft now: none once it is gone (the
// draft was discarded).
std::optional<OwedSend> record_now(const std::string& draft_id) { return owed_send_of(draft_id); }

// Whose hold each held draft is waiting for.
struct DraftHolds {
  std::mutex lock;
  std::map<std::string, std::vector<std::shared_ptr<PendingWait>>, std::less<>> held;
};

DraftHolds& draft_holds() {
  static auto* shared = new DraftHolds();
  return *shared;
}

}  // namespace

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
  } else if (sent->has_value() && owed.accepted) {
    auto copied = co_await ensure_sent_copy(owed.accountId, **sent, message, look_first, pool);
    if (!copied) {
      retry = worth_retrying(copied.error());
      outcome.sent_copy_failure = std::move(copied).error();
    } else {
      copy_was_there = *copied;
      if (checkpoint) checkpoint("after-append");
    }
  } else if (sent->has_value()) {
    // Without a heard acceptance Sent gets no copy from us: it would say the
    // message went out when perhaps nothing was delivered. A copy there (a
    // server that files what it sends) tells that it went out.
    auto found = co_await find_sent_copy(owed.accountId, **sent, message, pool);
    if (!found) {
      retry = worth_retrying(found.error());
      outcome.sent_copy_failure = std::move(found).error();
    } else {
      copy_was_there = *found;
    }
  }
  if (outcome.sent_copy_failure) {
    log_line("[mail] ", "Kopie in „Gesendet“ fehlgeschlagen: " + format_command_error(*outcome.sent_copy_failure));
  }

  if (!retry && owed.replyToRef) {
    std::vector<MessageRef> refs{*owed.replyToRef};
    auto flagging = set_message_flags(std::move(refs), "\\Answered", true, pool);
    auto flagged = co_await std::move(flagging);
    if (!flagged) retry = worth_retrying(flagged.error());
  }
  if (!retry && owed.serverRef) {
    // The user's draft may still name this copy: once changed, it keeps it.
    // Held until the copy is gone, so that no save changes it meanwhile.
    auto holding = hold_owed_draft(owed.draftId);
    const OwedDraftHold hold = co_await std::move(holding);
    bool present = false;
    bool as_sent = false;
    {
      std::lock_guard guard(owed_record_lock());
      auto now = record_now(owed.draftId);
      present = now.has_value();
      as_sent = present && draft_as_sent(*now);
    }
    if (as_sent) {
      auto removed = co_await remove_server_draft(owed, pool);
      if (!removed) retry = worth_retrying(removed.error());
    } else if (present) {
      log_line("[mail] ", "the draft was changed after its send; its server copy stays: " + owed.draftId);
    }
  }
  if (retry) co_return outcome;

  outcome.finished = true;
  std::lock_guard guard(owed_record_lock());
  auto now = record_now(owed.draftId);
  // Discarded meanwhile: the draft and the record are gone already.
  if (!now) co_return outcome;
  // An earlier version made the copy itself once it had marked the record
  // maybeSent: such a copy tells nothing.
  const bool went_out = owed.accepted || (copy_was_there && !owed.maybeSent);
  if (went_out && delete_draft_as_sent(*now)) {
    drop_owed_send(owed.draftId);
    co_return outcome;
  }
  // Changed by the user after a send the server acknowledged: the draft is
  // the user's own from here on.
  if (owed.accepted) {
    drop_owed_send(owed.draftId);
    co_return outcome;
  }
  // Sent held no copy of a message whose acceptance was never heard, or the
  // user changed the draft under that notice: the draft stays, to be offered
  // as one that may have been sent.
  now->maybeSent = true;
  now->settled = true;
  if (auto failed = update_owed_send(*now)) {
    log_line("[mail] ", format_io_error(*failed));
    outcome.finished = false;
  }
  co_return outcome;
}

asio::awaitable<void> claim_owed_send(std::string draft_id) {
  for (;;) {
    auto wait = PendingWait::create();
    {
      std::lock_guard guard(workers().lock);
      auto [at, claimed] = workers().drafts.try_emplace(draft_id);
      if (claimed) {
        workers().sends.emplace(draft_id);
        co_return;
      }
      at->second.push_back(wait);
    }
    send_checkpoint("waiting-for-record");
    // Released, or this task was aborted (then the abort goes on as usual).
    if (auto ec = co_await wait->wait()) throw boost::system::system_error(ec);
  }
}

void release_owed_send(std::string_view draft_id) {
  std::vector<std::shared_ptr<PendingWait>> waiting;
  {
    std::lock_guard guard(workers().lock);
    workers().sends.erase(std::string(draft_id));
    auto at = workers().drafts.find(draft_id);
    if (at == workers().drafts.end()) return;
    waiting = std::move(at->second);
    workers().drafts.erase(at);
  }
  for (auto& wait : waiting) wait->complete();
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
      if (!workers().drafts.try_emplace(owed.draftId).second) continue;
    }
    struct Release {
      std::string draft;
      ~Release() { release_owed_send(draft); }
    } release{owed.draftId};
    // Read again now that it is ours: a send may have finished it meanwhile.
    auto current = owed_send_of(owed.draftId);
    if (!current || current->settled) continue;
    send_checkpoint("finisher-claimed");
    auto message = stored_owed_message(owed.draftId);
    if (message.damaged) {
      // Neither a copy in Sent nor anything on the server comes from a record
      // that is not what the send wrote; the draft stays, offered as maybe
      // sent, and the record says nothing more.
      log_line("[mail] ", "the message of an unfinished send is damaged: " + owed.draftId);
      std::lock_guard guard(owed_record_lock());
      if (auto now = record_now(owed.draftId)) {
        now->maybeSent = now->settled = true;
        if (auto failed = update_owed_send(*now)) log_line("[mail] ", format_io_error(*failed));
      }
      continue;
    }
    if (message.unreadable) {
      log_line("[mail] ", "the message of an unfinished send cannot be read now: " + owed.draftId);
      continue;
    }
    if (!message.bytes) {
      log_line("[mail] ", "the message of an unfinished send is gone: " + owed.draftId);
      drop_owed_send(owed.draftId);
      continue;
    }
    auto outcome = co_await settle_owed_send(std::move(*current), std::move(*message.bytes), pool);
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

OwedDraftHold::~OwedDraftHold() {
  if (!draft_) return;
  std::vector<std::shared_ptr<PendingWait>> waiting;
  {
    std::lock_guard guard(draft_holds().lock);
    auto at = draft_holds().held.find(*draft_);
    if (at == draft_holds().held.end()) return;
    waiting = std::move(at->second);
    draft_holds().held.erase(at);
  }
  // Each waiter tries again; one of them gets it.
  for (auto& wait : waiting) wait->complete();
}

asio::awaitable<OwedDraftHold> hold_owed_draft(std::string draft_id) {
  for (;;) {
    auto wait = PendingWait::create();
    {
      std::lock_guard guard(draft_holds().lock);
      auto [at, fresh] = draft_holds().held.try_emplace(draft_id);
      if (fresh) co_return OwedDraftHold(draft_id);
      at->second.push_back(wait);
    }
    if (auto ec = co_await wait->wait()) throw boost::system::system_error(ec);
  }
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
