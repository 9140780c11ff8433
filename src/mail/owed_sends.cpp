#include "mail/owed_sends.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "async/pending_wait.hpp"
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
#include "store/read_limits.hpp"
#include "store/unique_fd.hpp"

namespace tw {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view OUTBOX = "outbox";
// The text the record's acceptance is written as until it is heard; marking
// it overwrites it in place with ACCEPTED, which is as long.
constexpr std::string_view NOT_ACCEPTED = "\"accepted\":false";
constexpr std::string_view ACCEPTED = "\"accepted\":true ";
static_assert(NOT_ACCEPTED.size() == ACCEPTED.size());
// The same for the user's hold on the draft.
constexpr std::string_view DRAFT_UNCHANGED = "\"draftChanged\":false";
constexpr std::string_view DRAFT_CHANGED = "\"draftChanged\":true ";
static_assert(DRAFT_UNCHANGED.size() == DRAFT_CHANGED.size());
// Longer records' first lines are not looked at for the acceptance.
constexpr std::size_t MAX_HEADER = 1 << 20;
// A record the program writes is one its reader takes back whole.
static_assert(SEND_RECORD_FILE_LIMIT >= MESSAGE_SIZE_LIMIT + MAX_HEADER);

fs::path send_path(std::string_view draft_id) { return data_dir_join2(OUTBOX, safe_file_key(draft_id) + ".send"); }
// Records written by earlier versions: the record and the message apart.
fs::path legacy_record_path(std::string_view draft_id) {
  return data_dir_join2(OUTBOX, safe_file_key(draft_id) + ".json");
}
fs::path legacy_message_path(std::string_view draft_id) {
  return data_dir_join2(OUTBOX, safe_file_key(draft_id) + ".eml");
}

void remove_legacy_files(std::string_view draft_id) {
  std::error_code ignored;
  fs::remove(legacy_record_path(draft_id), ignored);
  fs::remove(legacy_message_path(draft_id), ignored);
}

std::optional<OwedSend> parse_record(std::string_view text, const fs::path& path) {
  auto parsed = json::parse<OwedSend>(text);
  if (!parsed) {
    log_line("[mail] ", path.filename().string() + ": " + parsed.error());
    return std::nullopt;
  }
  return std::move(parsed).value();
}

// The first line of a .send file: the record. A file cut before its end of
// line is no record, nor is one whose line is longer than any record.
std::optional<std::string> read_header(const fs::path& path) {
  return read_first_line(path, SEND_RECORD_FILE_LIMIT, MAX_HEADER);
}

std::optional<OwedSend> read_record(const fs::path& path) {
  if (path.extension() == ".send") {
    auto header = read_header(path);
    if (!header) return std::nullopt;
    return parse_record(*header, path);
  }
  auto bytes = read_file(path, MAX_HEADER);
  if (!bytes) return std::nullopt;
  return parse_record(*bytes, path);
}

std::optional<OwedSend> read_record_of(std::string_view draft_id) {
  std::error_code ignored;
  if (fs::exists(send_path(draft_id), ignored)) return read_record(send_path(draft_id));
  return read_record(legacy_record_path(draft_id));
}

// SHA-256 of the bytes in lower-case hex: libsodium's, which needs no set-up
// (OpenSSL, first touched on a runtime thread, would register its exit
// cleanup to run before the runtime's threads end).
std::string digest_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
  }
  return out;
}

// Whether the stored message is the one the send wrote. Records of earlier
// versions carry no length or digest; rather than give up the copies they
// still owe, their message counts when it has the end of its header and
// ends on a line break, as every message built here does: a file cut at a
// random byte seldom passes.
bool whole_message(const OwedSend& owed, std::string_view message) {
  if (owed.messageLength || owed.messageDigest) {
    return owed.messageLength == message.size() && owed.messageDigest == digest_hex(message);
  }
  return message.find("\r\n\r\n") != std::string_view::npos && message.ends_with("\r\n");
}

std::string record_text(OwedSend owed, std::string_view message) {
  if (message.empty()) {
    owed.messageLength.reset();
    owed.messageDigest.reset();
  } else {
    owed.messageLength = message.size();
    owed.messageDigest = digest_hex(message);
  }
  std::string text;
  json::write(text, owed);
  text.reserve(text.size() + 1 + message.size());
  text += '\n';
  text += message;
  return text;
}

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

// Taken around each change of a record file other than a send's first
// write and its acceptance mark, and around a finisher's conclusion (which
// reads the record again, then deletes the draft, rewrites or removes the
// record): the user's mark on a draft then either comes first and is seen,
// or finds the record gone. Never held across a sync or a wait.
std::mutex record_change_lock;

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
  if (ref.accountId != owed.accountId || !drafts->has_value() || **drafts != ref.folder) {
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
std::optional<OwedSend> record_now(const std::string& draft_id) { return read_record_of(draft_id); }

}  // namespace

std::optional<FileError> record_owed_send(const OwedSend& owed, std::string_view message) {
  if (auto failed = save_bytes_atomic(send_path(owed.draftId), record_text(owed, message))) return failed;
  // What an earlier version left of a send of the same draft is replaced.
  remove_legacy_files(owed.draftId);
  return std::nullopt;
}

namespace {

enum class Marked { done, no_field };

// Overwrites `from` with `to` (as long) in the record's first line, in place:
// a record that replaced this file meanwhile is left alone.
std::optional<FileError> mark_in_place(std::string_view draft_id, std::string_view from, std::string_view to,
                                       Marked* marked = nullptr) {
  const fs::path path = send_path(draft_id);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return last_io_error();
  std::string header;
  std::array<char, 4096> chunk{};
  std::size_t end = std::string::npos;
  while (end == std::string::npos && header.size() < MAX_HEADER) {
    const ssize_t n = ::pread(fd.get(), chunk.data(), chunk.size(), static_cast<off_t>(header.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_io_error();
    if (n == 0) break;
    const std::size_t from_byte = header.size();
    header.append(chunk.data(), static_cast<std::size_t>(n));
    end = header.find('\n', from_byte);
  }
  if (end == std::string::npos) return FileError{EINVAL};
  header.resize(end);
  // Inside a JSON string a quote is escaped, so the unescaped key is found
  // only where the record's own field is.
  const std::size_t at = header.find(from);
  if (at == std::string::npos) {
    if (marked) *marked = header.find(to) == std::string::npos ? Marked::no_field : Marked::done;
    return std::nullopt;
  }
  for (std::size_t done = 0; done < to.size();) {
    const ssize_t n = ::pwrite(fd.get(), to.data() + done, to.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_io_error();
    done += static_cast<std::size_t>(n);
  }
  if (!fd.close()) return last_io_error();
  if (marked) *marked = Marked::done;
  return std::nullopt;
}

}  // namespace

std::optional<FileError> mark_owed_send_accepted(std::string_view draft_id) {
  return mark_in_place(draft_id, NOT_ACCEPTED, ACCEPTED);
}

std::optional<FileError> update_owed_send(const OwedSend& owed) {
  std::string message;
  if (!owed.settled) {
    auto kept = owed_send_message(owed.draftId);
    if (!kept) return FileError{ENOENT};
    message = std::move(*kept);
  }
  if (auto failed = save_bytes_atomic(send_path(owed.draftId), record_text(owed, message), FileSync::unflushed)) return failed;
  remove_legacy_files(owed.draftId);
  return std::nullopt;
}

void drop_owed_send(std::string_view draft_id) {
  std::error_code ignored;
  fs::remove(send_path(draft_id), ignored);
  remove_legacy_files(draft_id);
}

void release_draft_from_send(std::string_view draft_id) {
  std::lock_guard guard(record_change_lock);
  auto owed = read_record_of(draft_id);
  // A settled record does nothing more to the draft: it only says maybeSent.
  if (!owed || owed->settled || owed->draftChanged) return;
  Marked marked = Marked::no_field;
  std::error_code ignored;
  if (fs::exists(send_path(draft_id), ignored)) {
    if (auto failed = mark_in_place(draft_id, DRAFT_UNCHANGED, DRAFT_CHANGED, &marked)) {
      log_line("[mail] ", format_io_error(*failed));
      return;
    }
  }
  if (marked == Marked::done) return;
  // A record of an earlier version has no place for the mark: it is
  // written anew, with its message.
  owed->draftChanged = true;
  if (auto failed = update_owed_send(*owed)) log_line("[mail] ", format_io_error(*failed));
}

void discard_owed_send(std::string_view draft_id) {
  {
    std::lock_guard guard(record_change_lock);
    auto owed = read_record_of(draft_id);
    if (!owed) return;
    if (!owed->accepted || owed->settled) {
      drop_owed_send(draft_id);
      return;
    }
  }
  // The server took the message: its copy in Sent is still owed.
  release_draft_from_send(draft_id);
}

std::vector<OwedSend> list_owed_sends() {
  std::vector<OwedSend> out;
  std::error_code error;
  fs::directory_iterator listing(data_dir_join(OUTBOX), error);
  if (error) return out;
  for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    if (path.extension() == ".json") {
      // A send that replaced an earlier version's record was cut before it
      // removed the old one: the new one counts.
      std::error_code ignored;
      if (fs::exists(fs::path(path).replace_extension(".send"), ignored)) continue;
    } else if (path.extension() != ".send") {
      continue;
    }
    if (auto owed = read_record(path)) out.push_back(std::move(*owed));
  }
  return out;
}

namespace {

struct StoredMessage {
  std::optional<std::string> bytes;
  // There, but not the message the send wrote.
  bool damaged = false;
};

StoredMessage stored_message(std::string_view draft_id) {
  StoredMessage out;
  std::optional<OwedSend> owed;
  auto bytes = read_file(send_path(draft_id), SEND_RECORD_FILE_LIMIT);
  if (bytes) {
    const std::size_t end = bytes->find('\n');
    if (end == std::string::npos) return out;
    owed = parse_record(std::string_view(*bytes).substr(0, end), send_path(draft_id));
    if (!owed || owed->settled) return out;
    bytes->erase(0, end + 1);
  } else {
    owed = read_record(legacy_record_path(draft_id));
    bytes = read_file(legacy_message_path(draft_id), SEND_RECORD_FILE_LIMIT);
    if (!owed || !bytes) return out;
  }
  if (!whole_message(*owed, *bytes)) {
    out.damaged = true;
    return out;
  }
  out.bytes = std::move(bytes);
  return out;
}

}  // namespace

std::optional<std::string> owed_send_message(std::string_view draft_id) {
  return stored_message(draft_id).bytes;
}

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
    auto now = record_now(owed.draftId);
    if (now && !now->draftChanged) {
      auto removed = co_await remove_server_draft(owed, pool);
      if (!removed) retry = worth_retrying(removed.error());
    }
  }
  if (retry) co_return outcome;

  outcome.finished = true;
  std::lock_guard guard(record_change_lock);
  auto now = record_now(owed.draftId);
  // Discarded meanwhile: the draft and the record are gone already.
  if (!now) co_return outcome;
  owed.draftChanged = now->draftChanged;
  // An earlier version made the copy itself once it had marked the record
  // maybeSent: such a copy tells nothing.
  const bool went_out = owed.accepted || (copy_was_there && !owed.maybeSent);
  if (went_out && !owed.draftChanged) {
    delete_local_draft(owed.draftId);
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
  owed.maybeSent = true;
  owed.settled = true;
  if (auto failed = update_owed_send(owed)) {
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
    auto current = read_record_of(owed.draftId);
    if (!current || current->settled) continue;
    send_checkpoint("finisher-claimed");
    auto message = stored_message(owed.draftId);
    if (message.damaged) {
      // Neither a copy in Sent nor anything on the server comes from a record
      // that is not what the send wrote; the draft stays, offered as maybe
      // sent, and the record says nothing more.
      log_line("[mail] ", "the message of an unfinished send is damaged: " + owed.draftId);
      std::lock_guard guard(record_change_lock);
      if (auto now = record_now(owed.draftId)) {
        now->maybeSent = now->settled = true;
        if (auto failed = update_owed_send(*now)) log_line("[mail] ", format_io_error(*failed));
      }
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
