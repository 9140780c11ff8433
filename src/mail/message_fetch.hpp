#pragma once
// Single messages and flag sets on top of the pooled sessions: the header
// fetch every message list uses, the whole-message fetch behind the reader
// and attachments, and flag changes across folders.
//
// Messages are always fetched with BODY.PEEK: nothing here marks a message
// seen except an explicit flag store.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/fetch.hpp"
#include "imap/parse.hpp"
#include "imap/session.hpp"
#include "mail/session_pool.hpp"
#include "mime/attachment_data.hpp"
#include "records/error.hpp"
#include "records/message.hpp"

namespace tw {

// The item list of every message-list fetch: lists, search, the watchers.
inline constexpr std::string_view LIST_FETCH_ITEMS =
    "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (DATE FROM TO CC SUBJECT "
    "MESSAGE-ID IN-REPLY-TO REFERENCES)])";

// The item list of a whole-message fetch.
inline constexpr std::string_view MESSAGE_FETCH_ITEMS = "(UID FLAGS INTERNALDATE BODY.PEEK[])";

// The messages of one folder of one account, so each folder is selected once.
struct FolderGroup {
  std::string accountId;
  std::string folder;
  std::vector<std::uint32_t> uids;

  bool operator==(const FolderGroup&) const = default;
};

// One message as the server holds it.
struct FetchedMessage {
  // The whole RFC 5322 message; empty when the server sent no body.
  ImapBytes raw;
  FlagSet flags;
  // The arrival time as the server gives it; the date of a message that
  // carries none.
  std::optional<std::string> internal_date;
};

// The summaries of the messages in `set` ("n:*" or a UID set), newest first
// without duplicates. The caller holds the session and has selected `folder`.
boost::asio::awaitable<Result<std::vector<MessageSummary>>> fetch_list_headers(ImapSession& session,
                                                                               std::string account_id,
                                                                               std::string folder, std::string set,
                                                                               bool by_uid);

// One summary per record, in record order.
std::vector<MessageSummary> summaries_from_fetch(const std::vector<FetchRecord>& records,
                                                 std::string_view account_id, std::string_view folder);

// UID descending (stable), then every later entry of a UID already seen
// dropped: the first occurrence before sorting wins.
void sort_summaries_by_uid(std::vector<MessageSummary>& summaries);

// Groups in order of first appearance, UIDs in input order (twice if given twice).
std::vector<FolderGroup> group_refs_by_folder(const std::vector<MessageRef>& refs);

// Adds or removes one flag ("\Seen", "\Flagged", "\Answered") on the messages,
// folder by folder: select, silent UID STORE, then the same change in the
// folder cache while the slot is still held. The first failure ends it; the
// folders done before stay done.
boost::asio::awaitable<Result<void>> set_message_flags(std::vector<MessageRef> refs, std::string flag, bool add,
                                                       SessionPool& pool = session_pool());

// The message's bytes and flags; "unknown", "message not found" when the
// server has no message with that UID.
boost::asio::awaitable<Result<FetchedMessage>> fetch_message(MessageRef ref, SessionPool& pool = session_pool());

// The attachment at `index` of the freshly fetched message (the body cache
// holds no attachment bytes).
boost::asio::awaitable<Result<AttachmentData>> fetch_attachment(MessageRef ref, std::size_t index,
                                                                SessionPool& pool = session_pool());

}  // namespace tw
