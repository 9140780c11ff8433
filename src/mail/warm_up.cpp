/*
 * Runs each chosen account through session, INBOX fill and folder listing in that order, as one
 * detached coroutine per account. A session that fails to warm ends its coroutine before the other
 * two steps, whose own results are dropped.
 */
#include "mail/warm_up.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "accounts/account_store.hpp"
#include "mail/cache_preload.hpp"
#include "mail/folder_cache.hpp"
#include "mail/folders.hpp"
#include "mail/message_list.hpp"

namespace tw {
namespace {

constexpr std::string_view FIRST_FOLDER = "INBOX";

bool cached(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload doesn't throw: a path that can't be checked counts as not cached and
  // is fetched.
  return std::filesystem::exists(path, error);
}

}  // namespace

boost::asio::awaitable<void> warm_up_account(std::string account_id, SessionPool& pool, AsyncMutexGuard claimed) {
  auto warmed = co_await warm_session(account_id, pool, std::move(claimed));
  if (!warmed) co_return;
  // The list first: its rows are what the start waits for.
  if (!cached(folder_cache_path(account_id, FIRST_FOLDER))) {
    (void)co_await first_fill(account_id, std::string(FIRST_FOLDER), pool);
  }
  if (!cached(folder_list_path(account_id))) (void)co_await list_folders(account_id, pool);
}

void start_warm_up(const boost::asio::any_io_executor& executor, SessionPool& pool) {
  std::size_t started = 0;
  for (const Account& account : load_accounts()) {
    // The count is compared before it goes up: were PRELOAD_ACCOUNTS 2, the third account would
    // end the loop with its slot unclaimed.
    if (started++ == PRELOAD_ACCOUNTS) break;
    AsyncMutexGuard claimed = claim_for_warm_up(account.id, pool);
    boost::asio::co_spawn(boost::asio::make_strand(executor), warm_up_account(account.id, pool, std::move(claimed)),
                          boost::asio::detached);
  }
}

}  // namespace tw
