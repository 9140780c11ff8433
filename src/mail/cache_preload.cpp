/*
 * Fills a map of decoded INBOX lists at start-up and hands each out at most once. One mutex guards
 * the map and both flags, but is not held during file reads, so take and end need not wait for
 * them.
 */
#include "mail/cache_preload.hpp"

#include <string>
#include <utility>

#include "accounts/account_store.hpp"
#include "mail/folder_cache.hpp"

namespace tw {
namespace {

constexpr std::string_view FIRST_FOLDER = "INBOX";

}  // namespace

void InboxPreload::run() {
  {
    std::lock_guard guard(lock_);
    if (started_ || ended_) return;
    started_ = true;
  }
  std::size_t read = 0;
  for (const Account& account : load_accounts()) {
    if (read++ == PRELOAD_ACCOUNTS) break;
    // Read before the file, so a change counted during the read makes the entry stale in take.
    const std::uint64_t changes = folder_cache_changes();
    std::optional<FolderCache> cache = read_folder_cache(account.id, FIRST_FOLDER);
    if (!cache) continue;
    std::lock_guard guard(lock_);
    // end() may have run during the read; storing now would keep a list nobody drops.
    if (ended_) return;
    lists_.insert_or_assign(folder_cache_path(account.id, FIRST_FOLDER), Entry{changes, std::move(*cache)});
  }
}

std::optional<FolderCache> InboxPreload::take(std::string_view account_id, std::string_view folder) {
  std::optional<Entry> taken;
  {
    std::lock_guard guard(lock_);
    if (lists_.empty()) return std::nullopt;
    auto found = lists_.find(folder_cache_path(account_id, folder));
    if (found == lists_.end()) return std::nullopt;
    taken.emplace(std::move(found->second));
    lists_.erase(found);
  }
  if (taken->changes != folder_cache_changes()) return std::nullopt;
  return std::move(taken->cache);
}

void InboxPreload::end() {
  // Declared before the guard, so the lists are destroyed after the lock is released.
  std::map<std::filesystem::path, Entry> dropped;
  std::lock_guard guard(lock_);
  ended_ = true;
  dropped.swap(lists_);
}

InboxPreload& inbox_preload() {
  static InboxPreload preload;
  return preload;
}

}  // namespace tw
