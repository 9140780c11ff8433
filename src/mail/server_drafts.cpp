/*
 * Keeps a draft's copy in the account's Drafts folder, and reads, identifies and deletes stored
 * copies. A save gathers the attachment bytes, builds the message, appends it, learns the new UID
 * from the server's answer or by a search, points the draft at that copy, and then deletes the one
 * it replaces. Sessions come from the pool, one hold per account at a time, so each function takes
 * its own and lets it go at the end of its scope. Two things are shared by all callers: the table
 * of copies stored in this run, behind a mutex, and the lock that lets attachment files be read
 * one by one.
 */
#include "mail/server_drafts.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <tuple>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "accounts/account_store.hpp"
#include "async/async_mutex.hpp"
#include "async/blocking_pool.hpp"
#include "files/allowed_attachments.hpp"
#include "files/attachment_file.hpp"
#include "imap/command.hpp"
#include "imap/errors.hpp"
#include "imap/fetch.hpp"
#include "imap/mailbox.hpp"
#include "mail/folder_cache.hpp"
#include "mail/folders.hpp"
#include "mail/message_fetch.hpp"
#include "mail/session_pool.hpp"
#include "mime/message_fields.hpp"
#include "mime/outgoing_message.hpp"
#include "mime/parsed_message.hpp"

namespace tw {
namespace {

// Sent inside the parentheses of APPEND. \Seen keeps the user's own draft from being counted as
// unread.
constexpr std::string_view DRAFT_FLAGS = "\\Draft \\Seen";

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Attachment files are read one at a time: however many sends gather
// them, the other work of the blocking pool keeps its threads.
AsyncMutex& attachment_reads() {
  static AsyncMutex reads;
  return reads;
}

// Two absent refs are the same; an absent and a present one are not.
bool same_ref(const std::optional<MessageRef>& a, const std::optional<MessageRef>& b) {
  if (!a && !b) return true;
  return a && b && *a == *b;
}

// Splits at each single blank: "APPENDUID 38505 3955" gives three pieces, two blanks in a row give
// an empty piece between them, and an empty code gives one empty piece. The pieces are views into
// `code`, which must outlive them.
std::vector<std::string_view> code_pieces(std::string_view code) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= code.size()) {
    const auto blank = code.find(' ', start);
    const auto end = blank == std::string_view::npos ? code.size() : blank;
    pieces.push_back(code.substr(start, end - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return pieces;
}

// Piece `at` of an APPENDUID code as a number: 1 is the UIDVALIDITY, 2 the UID. Only three pieces
// are checked for, so `at` must not exceed 2.
std::optional<std::uint32_t> append_code_number(std::string_view code, std::size_t at) {
  const auto pieces = code_pieces(code);
  if (pieces.size() < 3 || !ascii_iequals(pieces[0], "APPENDUID")) return std::nullopt;
  auto digits = pieces[at];
  // from_chars takes no plus sign, so one is stepped over.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole piece has to be one number that fits 32 bits: "3955:3957" stops at the colon and
  // "4294967296" is out of range, and both give none.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// The copies stored in this run: a send that follows a save before any
// listing of Drafts learns here what it may later delete.
struct SavedCopies {
  std::mutex lock;
  // Keyed by account, folder and UID, the same three values that make up a MessageRef.
  std::map<std::tuple<std::string, std::string, std::uint32_t>, ServerCopyIdentity> by_ref;
};

SavedCopies& saved_copies() {
  // Never destroyed, so a save still running while the program's other statics go down can use it.
  static auto* shared = new SavedCopies();
  return *shared;
}

// Read back from the finished message, so it is the id that really went out. A message that does
// not parse or has no id gives none, and the copy is then recorded without one.
std::optional<std::string> built_message_id(const std::string& message) {
  auto parsed = parse_message(message);
  if (!parsed) return std::nullopt;
  const auto header = parsed->header_text("Message-ID");
  if (!header) return std::nullopt;
  auto id = normalize_message_id(*header);
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

boost::asio::awaitable<Result<std::optional<std::uint32_t>>> find_appended_uid(ImapSession& session,
                                                                               const std::string& folder,
                                                                               const std::string& message) {
  auto parsed = parse_message(message);
  if (!parsed) co_return std::move(parsed).error();
  const auto header = parsed->header_text("Message-ID");
  const auto message_id = header ? normalize_message_id(*header) : std::string();
  // Selected afresh even if the folder is open already, so that the search sees the message just
  // appended.
  auto selected = co_await select_folder(session, folder);
  if (!selected) co_return std::move(selected).error();
  // An empty id would match every message of the folder: some other draft
  // would be adopted and later deleted as this one's old copy.
  if (message_id.empty()) co_return std::optional<std::uint32_t>();
  ImapCommand search;
  search.add("UID SEARCH HEADER MESSAGE-ID ");
  quote_string(search, message_id);
  auto found = co_await search_numbers(session, std::move(search));
  if (!found) co_return std::move(found).error();
  if (found->empty()) co_return std::optional<std::uint32_t>();
  // If several messages carry the id the last hit is taken. UIDs grow with each append, so with
  // the hits in ascending order that is the newest copy.
  co_return std::optional<std::uint32_t>(found->back());
}

std::optional<std::uint32_t> uid_from_append_code(std::string_view code) { return append_code_number(code, 2); }

std::optional<std::uint32_t> validity_from_append_code(std::string_view code) {
  return append_code_number(code, 1);
}

// The identity is copied out while the lock is held, so the caller keeps nothing that points into
// the map.
std::optional<ServerCopyIdentity> saved_copy_identity(const MessageRef& copy) {
  std::lock_guard guard(saved_copies().lock);
  auto at = saved_copies().by_ref.find({copy.accountId, copy.folder, copy.uid});
  if (at == saved_copies().by_ref.end()) return std::nullopt;
  return at->second;
}

// A message that is gone is no error: the answer then holds the folder's UIDVALIDITY and no
// Message-ID. Errors mean that the server could not be asked.
boost::asio::awaitable<Result<ServerCopyIdentity>> server_copy_identity(MessageRef copy, SessionPool& pool) {
  auto hold = co_await session_for_account(copy.accountId, pool);
  if (!hold) co_return std::move(hold).error();
  auto selected = co_await ensure_selected(**hold, copy.folder);
  if (!selected) co_return std::move(selected).error();
  ServerCopyIdentity identity;
  if (hold->session().selected) identity.uidValidity = hold->session().selected->uidValidity;
  // PEEK, so that looking at the copy does not set \Seen on it.
  constexpr std::string_view ITEMS = "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])";
  auto fetched = co_await uid_fetch(**hold, std::to_string(copy.uid), ITEMS, true);
  if (!fetched) co_return std::move(fetched).error();
  for (const auto& record : *fetched) {
    // A server may add FETCH data about other messages, or data without a body, to its answer;
    // neither says anything about this copy.
    if (record.uid != copy.uid || !record.body) continue;
    const std::string header = record.body->to_string();
    // The body is the raw field, such as "Message-ID: <a@b>", and the id is what follows the first
    // colon. When the message lacks the field only a blank line comes, with no colon in it.
    const auto colon = header.find(':');
    if (colon == std::string::npos) continue;
    auto id = normalize_message_id(std::string_view(header).substr(colon + 1));
    if (!id.empty()) identity.messageId = std::move(id);
  }
  co_return identity;
}

boost::asio::awaitable<Result<std::vector<AttachmentData>>> gather_draft_attachments(
    std::vector<OutgoingAttachment> attachments, SessionPool& pool, std::uint64_t message_limit) {
  std::vector<AttachmentData> gathered;
  gathered.reserve(attachments.size());
  // Counts the size after encoding, since that is what fills the message, not the size of the
  // files.
  std::uint64_t encoded = 0;
  for (const auto& attachment : attachments) {
    if (attachment.path) {
      if (!is_allowed_attachment(*attachment.path))
        co_return command_error_new(ErrorCode::storage, attachment.filename + ": not selected by the user");
      // The read leaves its outcome beside the job instead of returning it: a Result inside
      // the pool's Result is a variant moved into a variant, and g++ 12 at -O3 then takes the
      // moved-from file error's text for uninitialised. Shared, as the job may outlive us;
      // so does the turn, which ends with the read, not with a caller that gave up.
      auto read = std::make_shared<std::optional<Result<std::string>>>();
      auto turn = co_await attachment_reads().lock();
      // Base64 makes four characters of three bytes, so a file may take three quarters of what is
      // left: with a limit of 1000 and 400 used, room is 600 and the file may have 450 bytes. The
      // min keeps the unsigned subtraction from wrapping.
      const std::uint64_t room = message_limit - std::min(message_limit, encoded);
      auto job = [read, turn = std::move(turn), path = *attachment.path, filename = attachment.filename,
                  limit = std::min(ATTACHMENT_FILE_LIMIT, room / 4 * 3)]() mutable {
        read->emplace(read_attachment_file(path, filename, limit));
        turn.unlock();
      };
      auto ran = co_await BlockingPool::shared().run(std::move(job));
      // An empty optional means that the job ended before it stored an outcome.
      if (!ran || !read->has_value())
        co_return command_error_new(ErrorCode::storage, attachment.filename + ": background task failed");
      Result<std::string>& bytes = **read;
      if (!bytes) {
        // Too large for the room the message has left, not for any message.
        if (bytes.error().kind == ErrorKind::attachmentTooLarge && encoded > 0)
          co_return message_too_large_error(message_limit);
        co_return std::move(bytes).error();
      }
      encoded += encoded_attachment_size(bytes->size());
      gathered.push_back(AttachmentData{attachment.filename,
                                        std::string(mime_type_for_extension(attachment.filename)),
                                        std::move(bytes).value()});
    } else if (attachment.source) {
      const auto& source = *attachment.source;
      // Named first: g++ 12 destroys a brace-built temporary inside a co_await twice.
      MessageRef stored{source.accountId, source.folder, source.uid};
      auto fetched = co_await fetch_attachment(std::move(stored), source.index, pool);
      if (!fetched) co_return std::move(fetched).error();
      // The name in the draft wins over the one in the stored message.
      fetched->filename = attachment.filename;
      encoded += encoded_attachment_size(fetched->data.size());
      gathered.push_back(std::move(fetched).value());
    }
    if (encoded > message_limit) co_return message_too_large_error(message_limit);
  }
  co_return gathered;
}

boost::asio::awaitable<Result<Draft>> save_draft_on_server(Draft draft, SessionPool& pool) {
  auto account = find_account(draft.accountId);
  if (!account) co_return std::move(account).error();
  auto drafts_folder = co_await resolve_special_folder(draft.accountId, SpecialUse::drafts, pool);
  if (!drafts_folder) co_return std::move(drafts_folder).error();
  if (!*drafts_folder) co_return command_error_new(ErrorCode::noFolder, "drafts");
  const std::string folder = **drafts_folder;

  // Must come before the old copy is deleted: after an earlier save the attachments are sources
  // inside that very copy.
  auto attachments = co_await gather_draft_attachments(draft.attachments, pool);
  if (!attachments) co_return std::move(attachments).error();
  const auto identity = identity_for_address(*account, draft.from);
  // Kept on the server, the copy may name an address that could not be sent.
  auto message = build_message(draft, identity, *attachments, true, HeaderForm::utf8);
  if (!message) co_return std::move(message).error();
  // The gathering limits only the attachments; text and headers can still take the whole message
  // over the limit.
  if (message->size() > MESSAGE_SIZE_LIMIT) co_return message_too_large_error(MESSAGE_SIZE_LIMIT);

  std::optional<std::uint32_t> uid;
  ServerCopyIdentity copy;
  {
    // Held for this block only. delete_message below takes a session of the same account, and
    // would wait for ever on a slot still held here.
    auto hold = co_await session_for_account(draft.accountId, pool);
    if (!hold) co_return std::move(hold).error();
    ImapCommand append;
    append.add("APPEND ");
    mailbox_argument(append, folder);
    append.add(" (").add(DRAFT_FLAGS).add(") ");
    // The command text so far goes in front of the message, which travels as a part of its own.
    // The tail is cleared because a moved-from string may still hold text, which would then follow
    // the message.
    append.parts.push_back(ImapCommandPart{std::move(append.tail), *message});
    append.tail.clear();
    auto appended = co_await run_command(**hold, std::move(append));
    if (!appended) co_return error_code_from_imap_response(appended.failure());
    uid = uid_from_append_code(appended.value().code);
    copy.uidValidity = validity_from_append_code(appended.value().code);
    // A server without UIDPLUS sends no APPENDUID, so the copy is looked for by its Message-ID in
    // the same session.
    if (!uid) {
      auto found = co_await find_appended_uid(**hold, folder, *message);
      if (!found) co_return std::move(found).error();
      uid = *found;
      // Found by a fresh SELECT of the folder.
      if (hold->session().selected) copy.uidValidity = hold->session().selected->uidValidity;
    }
  }
  // Without a UID there is no key to record the copy under. The message is parsed before the lock
  // is taken, which keeps the lock short.
  if (uid) {
    copy.messageId = built_message_id(*message);
    std::lock_guard guard(saved_copies().lock);
    saved_copies().by_ref[{draft.accountId, folder, *uid}] = copy;
  }

  Draft saved = draft;
  if (uid) {
    saved.serverRef = MessageRef{draft.accountId, folder, *uid};
    for (std::size_t i = 0; i < saved.attachments.size(); ++i) {
      // gather_draft_attachments looks at the path first, so one left here would make the next
      // save read the local file instead of the copy. The index counts from zero: the third
      // attachment gets 2.
      saved.attachments[i].path.reset();
      saved.attachments[i].source = AttachmentSource{draft.accountId, folder, *uid, i};
    }
  } else {
    saved.serverRef.reset();
  }
  // Deleting an equal ref would remove the copy just stored. The old copy goes only after the new
  // one is on the server, so a save that fails earlier leaves it in place, and a deletion that
  // fails does not fail the save.
  if (!same_ref(draft.serverRef, saved.serverRef)) {
    auto old_copy = draft.serverRef;
    co_await delete_message(std::move(old_copy), pool);
  }
  co_return saved;
}

boost::asio::awaitable<bool> delete_message(std::optional<MessageRef> ref, SessionPool& pool) {
  if (!ref) co_return false;
  {
    auto hold = co_await session_for_account(ref->accountId, pool);
    if (!hold) co_return false;
    auto selected = co_await ensure_selected(**hold, ref->folder);
    if (!selected) co_return false;
    const std::vector<std::uint32_t> uids{ref->uid};
    auto deleted = co_await delete_uids(**hold, uids);
    if (!deleted) co_return false;
  }
  // Reached only once the server has deleted the message; after a failure the caches go on showing
  // it, as the server may still have it.
  remove_cached_messages(ref->accountId, ref->folder, {ref->uid});
  co_return true;
}

}  // namespace tw
