#pragma once
// The mail engine's work at start-up, while the window's web view comes up.
//
// The web view takes a second or more before the page asks for anything. The
// first accounts' pooled sessions are opened meanwhile, so the secret lookup,
// connect and login are done when the page's first request comes. An INBOX
// without a cache gets its first fill in the same time, and an account
// without a stored folder list its listing: the page's stored pass then finds
// them, and a start without a cache shows its rows as soon as one with a
// cache does. Nothing here is reported: a failure waits for the page's own
// requests, which meet it again (or, when they queued behind the warm-up,
// take its failure).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>

#include "mail/session_pool.hpp"

namespace tw {

// One account's warm-up: its pooled session (which first finishes the moves
// an earlier run left half done), then the INBOX's first fill and the folder
// listing where their caches are missing. `claimed` is the slot's
// lock when claim_for_warm_up took it for this warm-up.
boost::asio::awaitable<void> warm_up_account(std::string account_id, SessionPool& pool = session_pool(),
                                             AsyncMutexGuard claimed = {});

// Starts the warm-up of the first PRELOAD_ACCOUNTS accounts side by side,
// each on a strand of the executor and its own pooled session, and leaves
// them alone. Each
// account's slot is claimed before this returns, so the page's requests wait
// for the warm-up's sessions rather than open their own.
void start_warm_up(const boost::asio::any_io_executor& executor, SessionPool& pool = session_pool());

}  // namespace tw
