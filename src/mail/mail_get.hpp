#pragma once
// Opening a message in the reader.

#include <boost/asio/awaitable.hpp>

#include "mail/session_pool.hpp"
#include "records/detail.hpp"
#include "records/error.hpp"
#include "records/message.hpp"

namespace tw {

// The message as shown: from the body cache, else fetched, parsed and cached.
// Then it is marked seen on the server unless the folder cache already lists
// it as seen (a failed mark is ignored). The cached summary's flagged, when
// there is one, is the fresher and wins over the detail's.
boost::asio::awaitable<Result<MessageDetail>> mail_get(MessageRef ref, SessionPool& pool = session_pool());

}  // namespace tw
