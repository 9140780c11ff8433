#pragma once
// Sending one draft: the body of a deferred "send" operation, run by the
// commit task once the undo window has passed.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/session_pool.hpp"
#include "records/draft.hpp"
#include "records/error.hpp"
#include "store/message_limit.hpp"

namespace tw {

// What a send that went out could not finish: the copy in Sent, when it failed.
struct SentOutcome {
  std::optional<CommandError> sent_copy_failure;
};

// Called once the server has accepted the message, before anything else.
using SendAccepted = std::function<void()>;

// Resolves the account, password, recipients and attachments, builds the
// message and submits it; every failure up to and including the submission
// is returned, and nothing has been sent then. A message larger than
// `message_limit` is refused before any connection, one larger than the
// server's announced SIZE before MAIL FROM. Once the server has accepted
// the message `accepted` is called; afterwards, each only as well as it
// goes: the copy in Sent (APPEND with \Seen; a failure is part of the
// outcome and one line on standard error), \Answered on the replied message,
// the removal of the server copy of the draft, and the contact counts.
boost::asio::awaitable<Result<SentOutcome>> send_draft_operation(Draft draft, SessionPool& pool = session_pool(),
                                                                 SendAccepted accepted = {},
                                                                 std::uint64_t message_limit = MESSAGE_SIZE_LIMIT);

// The bare addresses of the draft's To, Cc and Bcc entries, sorted byte-wise
// without exact duplicates: the envelope's recipients.
std::vector<std::string> envelope_recipients(const Draft& draft);

}  // namespace tw
