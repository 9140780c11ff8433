/*
 * Each operation here wraps its IMAP commands in a lambda that selects the folder first, hands it
 * to with_pooled_session and passes a failure on to the caller. Flag changes are split by folder,
 * since a UID identifies a message only within one. An attachment is read by fetching and parsing
 * its whole message.
 */
#include "mail/message_fetch.hpp"

#include <algorithm>
#include <utility>

#include "imap/mailbox.hpp"
#include "mail/folder_cache.hpp"
#include "mime/attachments.hpp"
#include "mime/parsed_message.hpp"

// The fetches and flag changes that take a session from the pool and keep the
// folder cache in step; the header listing is in message_fetch.cpp.

namespace tw {

// Groups keep the order of first appearance: INBOX 5, Sent 7, INBOX 9 in one account give INBOX
// {5, 9}, then Sent {7}. A repeated reference leaves its UID in the group twice.
std::vector<FolderGroup> group_refs_by_folder(const std::vector<MessageRef>& refs) {
  std::vector<FolderGroup> groups;
  for (const auto& ref : refs) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const FolderGroup& g) {
      return g.accountId == ref.accountId && g.folder == ref.folder;
    });
    if (group == groups.end()) {
      groups.push_back(FolderGroup{ref.accountId, ref.folder, {}});
      // push_back may have moved the elements, so the iterator is taken anew.
      group = std::prev(groups.end());
    }
    group->uids.push_back(ref.uid);
  }
  return groups;
}

boost::asio::awaitable<Result<void>> set_message_flags(std::vector<MessageRef> refs, std::string flag, bool add,
                                                       SessionPool& pool) {
  for (const FolderGroup& group : group_refs_by_folder(refs)) {
    // Setting a flag twice sets it once.
    auto work = [&](ImapSession& session) -> boost::asio::awaitable<Result<void>> {
      auto selected = co_await ensure_selected(session, group.folder);
      if (!selected) co_return selected;
      co_return co_await store_flags(session, group.uids, flag, add);
    };
    auto stored = co_await with_pooled_session<void>(group.accountId, pool, std::move(work));
    // Stops at the first failing folder; the folders before it stay changed on the server and in
    // the cache.
    if (!stored) co_return stored;
    // Only after the server took the change, so a failed store leaves the cached flags as they
    // were.
    set_cached_flag(group.accountId, group.folder, group.uids, flag, add);
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<FetchedMessage>> fetch_message(MessageRef ref, SessionPool& pool) {
  const std::string set = std::to_string(ref.uid);
  auto work = [&](ImapSession& session) -> boost::asio::awaitable<Result<std::vector<FetchRecord>>> {
    auto selected = co_await ensure_selected(session, ref.folder);
    if (!selected) co_return std::move(selected).error();
    co_return co_await uid_fetch(session, set, MESSAGE_FETCH_ITEMS, true);
  };
  auto records = co_await with_pooled_session<std::vector<FetchRecord>>(ref.accountId, pool, std::move(work));
  if (!records) co_return std::move(records).error();
  for (FetchRecord& record : *records) {
    // A server may send FETCH data for other messages unasked, so the UID is checked.
    if (record.uid != ref.uid) continue;
    co_return FetchedMessage{std::move(record.body).value_or(ImapBytes()), std::move(record.flags),
                             std::move(record.internalDate)};
  }
  // Also reached when the UID no longer exists: the fetch then succeeds without a record.
  co_return command_error_new(ErrorCode::unknown, "message not found");
}

boost::asio::awaitable<Result<AttachmentData>> fetch_attachment(MessageRef ref, std::size_t index,
                                                                SessionPool& pool) {
  auto fetched = co_await fetch_message(std::move(ref), pool);
  if (!fetched) co_return std::move(fetched).error();
  // The view points into fetched, which lives in this frame until the attachment is taken.
  auto parsed = parse_message(fetched->raw.view());
  if (!parsed) co_return std::move(parsed).error();
  co_return attachment_at(*parsed, index);
}

}  // namespace tw
