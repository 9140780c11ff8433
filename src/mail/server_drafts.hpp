#pragma once
// Drafts stored in the account's Drafts folder on the server. A save appends
// a new copy flagged \Draft \Seen, points the draft and its attachments at
// that copy and deletes the copy it replaces.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/session_pool.hpp"
#include "mime/attachment_data.hpp"
#include "records/attachment.hpp"
#include "records/draft.hpp"
#include "records/error.hpp"
#include "records/message.hpp"
#include "store/message_limit.hpp"

namespace tw {

// The draft with serverRef set to the new copy and its attachments re-pointed
// at it; when the server's UID cannot be learnt, the draft without serverRef
// and with its attachments as they were. On failure the input is unchanged.
boost::asio::awaitable<Result<Draft>> save_draft_on_server(Draft draft, SessionPool& pool = session_pool());

// What identifies a copy save_draft_on_server stored in this run: the
// folder's UIDVALIDITY and the copy's Message-ID, as far as they are known.
struct ServerCopyIdentity {
  std::optional<std::uint32_t> uidValidity;
  std::optional<std::string> messageId;
};
std::optional<ServerCopyIdentity> saved_copy_identity(const MessageRef& copy);
// The same as the server tells it now: the folder's UIDVALIDITY and the
// Message-ID of the message at the UID (none when there is none there).
boost::asio::awaitable<Result<ServerCopyIdentity>> server_copy_identity(MessageRef copy,
                                                                       SessionPool& pool = session_pool());

// The bytes of a draft's attachments in list order: files the user picked,
// read on the blocking pool (files/attachment_file.hpp), or attachments of
// stored messages, fetched. Entries with neither are skipped; the first
// failure ends the gathering, and so do attachments that could not fit in a
// message of `message_limit` bytes, before more is read.
boost::asio::awaitable<Result<std::vector<AttachmentData>>> gather_draft_attachments(
    std::vector<OutgoingAttachment> attachments, SessionPool& pool = session_pool(),
    std::uint64_t message_limit = MESSAGE_SIZE_LIMIT);

// Deletes one stored message for good and drops it from the caches; every
// failure is swallowed, and the answer says only whether it went. Nothing
// happens without a ref (false).
boost::asio::awaitable<bool> delete_message(std::optional<MessageRef> ref,
                                            SessionPool& pool = session_pool());

// Where a copy just appended to `folder` landed when the server did not say:
// a fresh SELECT, then the highest UID carrying the message's Message-ID.
// Without a Message-ID the UID stays unknown: searching for an empty id
// would match every message there. Exposed for tests.
boost::asio::awaitable<Result<std::optional<std::uint32_t>>> find_appended_uid(ImapSession& session,
                                                                               const std::string& folder,
                                                                               const std::string& message);

// The UID in the code of a tagged OK to APPEND ("APPENDUID 38505 3955"), or
// none for any other code.
std::optional<std::uint32_t> uid_from_append_code(std::string_view code);
// Its UIDVALIDITY ("38505"), likewise.
std::optional<std::uint32_t> validity_from_append_code(std::string_view code);

}  // namespace tw
