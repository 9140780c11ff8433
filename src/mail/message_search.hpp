#pragma once
// Server-side search of one folder: From, To, Subject or body containing the
// query; the newest 100 hits are fetched, the hit count is the total. Search
// results touch no cache and record no contacts.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "imap/command.hpp"
#include "mail/session_pool.hpp"
#include "records/error.hpp"
#include "records/message.hpp"

namespace tw {

inline constexpr std::size_t SEARCH_RESULT_LIMIT = 100;

// The UID SEARCH for the trimmed query; every query text travels through
// quote_string (a literal when it is not printable ASCII).
ImapCommand search_command(std::string_view query);

// The engine side of mail_search; like mail_list's page it is not yet
// filtered by pending operations.
boost::asio::awaitable<Result<MessagePage>> mail_search(std::string account_id, std::string folder,
                                                        std::string query, SessionPool& pool = session_pool());

}  // namespace tw
