/*
 * Opens one message for reading, from the body cache if possible, and marks it seen on the server
 * when needed.
 */
#include "mail/mail_get.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "mail/folder_cache.hpp"
#include "mail/message_fetch.hpp"
#include "mime/detail.hpp"
#include "mime/parsed_message.hpp"

namespace tw {

namespace {

// None when the folder has no cached list or the list lacks this UID; mail_get treats both as not
// known to be seen.
std::optional<MessageSummary> cached_summary(const MessageRef& ref) {
  auto cache = read_folder_cache(ref.accountId, ref.folder);
  if (!cache) return std::nullopt;
  auto found = std::find_if(cache->messages.begin(), cache->messages.end(),
                            [&](const MessageSummary& m) { return m.uid == ref.uid; });
  if (found == cache->messages.end()) return std::nullopt;
  return std::move(*found);
}

}  // namespace

boost::asio::awaitable<Result<MessageDetail>> mail_get(MessageRef ref, SessionPool& pool) {
  const std::optional<MessageSummary> summary = cached_summary(ref);

  std::optional<MessageDetail> detail = read_body_cache(ref.accountId, ref.folder, ref.uid);
  if (!detail) {
    // A copy, because `ref` is still needed to build the detail and to set the flag.
    MessageRef wanted = ref;
    auto fetched = co_await fetch_message(std::move(wanted), pool);
    if (!fetched) co_return std::move(fetched).error();
    auto parsed = parse_message(fetched->raw.view());
    if (!parsed) co_return std::move(parsed).error();
    detail = build_message_detail(ref, *parsed, fetched->flags, fetched->internal_date);
    write_body_cache(*detail);
  }

  if (!summary || !summary->seen) {
    std::vector<MessageRef> refs{ref};
    std::string flag = "\\Seen";
    auto marked = co_await set_message_flags(std::move(refs), std::move(flag), true, pool);
    // The result is dropped on purpose: a cached message must still open when the server can't be
    // reached.
    static_cast<void>(marked);
  }
  // A cached body keeps the flags from when it was written, so the list's value replaces them.
  if (summary) detail->flagged = summary->flagged;
  co_return std::move(*detail);
}

}  // namespace tw
