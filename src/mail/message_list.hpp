#pragma once
// The message list of one folder, newest first, kept in the folder cache and
// brought up to date with as little IMAP as possible: the newest 50 headers
// the first time, then only the flags of the cached range and the headers of
// new arrivals, and on request the next 50 older messages.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/session_pool.hpp"
#include "records/account.hpp"
#include "records/error.hpp"
#include "records/message.hpp"

namespace tw {

// Messages of a first fill and of each older page.
inline constexpr std::size_t PAGE_SIZE = 50;

// The engine side of mail_list. `opts.before` asks for the next older page
// (with the network, even with cachedOnly); cachedOnly alone answers from the
// folder cache; otherwise the folder is refreshed. The page is not yet
// filtered: the command passes it through filter_pending to hide the
// messages of pending operations.
boost::asio::awaitable<Result<MessagePage>> mail_list(std::string account_id, std::string folder,
                                                      std::optional<ListOptions> opts,
                                                      SessionPool& pool = session_pool());

// The refresh of mail_list for the start-up warm-up's first fill of a folder
// without a cache. Unlike mail_list it leaves the other folders' preloaded
// lists in place: the list it writes makes only its own preload stale.
boost::asio::awaitable<Result<MessagePage>> first_fill(std::string account_id, std::string folder,
                                                       SessionPool& pool = session_pool());

// The account's own address, then its aliases' addresses, as stored.
std::vector<std::string> own_addresses(const Account& account);

MessagePage page_from_cache(std::string_view folder, FolderCache cache, bool from_cache);

// Records the listed messages' addresses in the contact book by the folder's
// role: to and cc with weight 3 from Sent and Drafts, from and cc with weight
// 1 elsewhere, nothing from Junk and Trash; never the account's own addresses.
void harvest_contacts(std::string_view account_id, std::string_view folder,
                      const std::vector<MessageSummary>& summaries);

}  // namespace tw
