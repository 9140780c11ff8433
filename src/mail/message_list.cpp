/*
 * Answers a folder listing from the preload or cache, or over a pooled session. A refresh selects
 * the folder, drops a cache whose UID validity differs, then either fills the list anew or updates
 * the cached one; an older page is searched by UID and merged into the same list. The network
 * paths write the folder cache before they return, and the page is then moved out of that cache
 * object, so the write has to come first. Addresses from newly fetched headers go to the contact
 * book on the way.
 */
#include "mail/message_list.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_map>
#include <utility>

#include "accounts/account_store.hpp"
#include "contacts/contact_book.hpp"
#include "imap/mailbox.hpp"
#include "mail/cache_preload.hpp"
#include "mail/folder_cache.hpp"
#include "mail/message_fetch.hpp"

namespace tw {

namespace {

std::optional<std::string> name_of(const Address& a) {
  if (!a.name) return std::nullopt;
  return a.name->str();
}

void add_entries(std::vector<ContactEntry>& entries, std::span<const Address> addresses) {
  for (const auto& a : addresses) entries.push_back(ContactEntry{a.address.str(), name_of(a)});
}

bool has_flag(const FlagSet& flags, std::string_view flag) { return flags.find(flag) != flags.end(); }

// The newest 50 messages by position.
boost::asio::awaitable<Result<MessagePage>> first_fill(ImapSession& session, const std::string& account_id,
                                                       const std::string& folder, const SelectedMailbox& mailbox) {
  std::vector<MessageSummary> fetched;
  // Messages of the window marked for deletion, which the fetch leaves out.
  std::uint32_t deleted = 0;
  if (mailbox.exists > 0) {
    // Sequence numbers count from 1 without gaps, so 120 messages give 71:*, which is 50 of them,
    // and 30 messages give 1:*. The comparison keeps the unsigned subtraction from wrapping in a
    // small folder.
    const std::uint32_t start = mailbox.exists >= PAGE_SIZE ? mailbox.exists - (PAGE_SIZE - 1) : 1;
    auto headers = co_await fetch_list_headers(session, account_id, folder, std::to_string(start) + ":*", false);
    if (!headers) co_return std::move(headers).error();
    fetched = std::move(headers).value();
    const std::uint32_t window = mailbox.exists - start + 1;
    // With a window of 50 and 47 headers, 3 are counted as deleted. Mail that arrives after the
    // select can make the fetch larger than the window; the test then leaves the count at 0
    // instead of letting it wrap.
    if (fetched.size() < window) deleted = window - static_cast<std::uint32_t>(fetched.size());
  }
  FolderCache cache;
  cache.uidValidity = mailbox.uidValidity;
  // Relies on the headers being newest first, so the front one has the highest UID. Later
  // refreshes treat UIDs above this value as arrivals.
  cache.highestUid = fetched.empty() ? 0 : fetched.front().uid;
  cache.total = mailbox.exists - deleted;
  // The deleted ones count as covered: 47 fetched and 3 deleted of 120 leave more to load, while
  // 28 and 2 of 30 do not.
  cache.hasMore = fetched.size() + deleted < mailbox.exists;
  cache.messages = std::move(fetched);
  write_folder_cache(account_id, folder, cache);
  harvest_contacts(account_id, folder, cache.messages);
  co_return page_from_cache(folder, std::move(cache), false);
}

// Flags of the cached range, vanished messages out, headers of new ones in.
// The cached list is updated in place: a second list of the same summaries
// beside it would be a few megabytes more at the moment the folder's work is
// largest, and at start several accounts do this at once.
boost::asio::awaitable<Result<MessagePage>> update(ImapSession& session, const std::string& account_id,
                                                   const std::string& folder, const SelectedMailbox& mailbox,
                                                   FolderCache cached) {
  // Vanished messages are dropped from the cached list, arrived ones are fetched by UID
  // afterwards. The cached list must not be empty, since its lowest UID is read through the result
  // of min_element; refresh sends an empty one to the first fill instead.
  std::vector<std::uint32_t> vanished;
  std::vector<std::uint32_t> arrived;
  std::uint32_t deleted = 0;
  {
    // The records and the map into them end with this block, so they are freed before the header
    // fetch begins.
    std::vector<FetchRecord> records;
    // In an empty folder no records are read, and all cached messages then count as vanished.
    if (mailbox.exists > 0) {
      const std::uint32_t lowest =
          std::min_element(cached.messages.begin(), cached.messages.end(), [](const auto& a, const auto& b) {
            return a.uid < b.uid;
          })->uid;
      const std::string set = std::to_string(lowest) + ":*";
      auto flags = co_await uid_fetch(session, set, "(UID FLAGS)", true);
      if (!flags) co_return std::move(flags).error();
      records = std::move(flags).value();
    }

    // The map points at the flags inside records, which must therefore not be changed while it is
    // in use.
    std::unordered_map<std::uint32_t, const FlagSet*> on_server;
    on_server.reserve(records.size());
    for (const auto& record : records) on_server.emplace(record.uid, &record.flags);
    for (const auto& record : records) {
      if (has_flag(record.flags, "\\deleted")) ++deleted;
    }
    std::erase_if(cached.messages, [&](MessageSummary& message) {
      auto found = on_server.find(message.uid);
      // Marked for deletion is as good as gone.
      if (found == on_server.end() || has_flag(*found->second, "\\deleted")) {
        vanished.push_back(message.uid);
        return true;
      }
      // Assigned rather than only set, so a flag cleared by another client is cleared here too.
      message.seen = has_flag(*found->second, "\\seen");
      message.flagged = has_flag(*found->second, "\\flagged");
      message.answered = has_flag(*found->second, "\\answered");
      message.draft = has_flag(*found->second, "\\draft");
      return false;
    });
    for (const auto& record : records) {
      // Compared with the stored highest UID, not with the list: a message inside the range that
      // the cache lacks is not fetched as new.
      if (record.uid > cached.highestUid && !has_flag(record.flags, "\\deleted")) arrived.push_back(record.uid);
    }
  }
  // The list file is written whole below in any case; removing the vanished
  // ones first keeps them out of it should the header fetch fail.
  if (!vanished.empty()) remove_cached_messages(account_id, folder, vanished);

  std::vector<MessageSummary>& present = cached.messages;
  std::uint32_t highest = cached.highestUid;
  if (!arrived.empty()) {
    auto headers = co_await fetch_list_headers(session, account_id, folder, uid_set_text(arrived), true);
    // The raised highest UID has not been written yet, so the next refresh can find the same
    // arrivals again.
    if (!headers) co_return std::move(headers).error();
    harvest_contacts(account_id, folder, *headers);
    std::move(headers->begin(), headers->end(), std::back_inserter(present));
    sort_summaries_by_uid(present);
    // Taken from the UIDs asked for, not from the headers received, so a message that disappeared
    // between the two fetches still moves the mark. The outer max keeps it from going down.
    highest = std::max(highest, *std::max_element(arrived.begin(), arrived.end()));
  }

  cached.uidValidity = mailbox.uidValidity;
  cached.highestUid = highest;
  // The count dates from the select and the flags from a later fetch, so deleted can exceed
  // exists; the total then stays at 0 instead of wrapping. Otherwise 120 messages with 3 deleted
  // give 117.
  cached.total = mailbox.exists >= deleted ? mailbox.exists - deleted : 0;
  cached.hasMore = present.size() < cached.total;
  write_folder_cache(account_id, folder, cached);
  co_return page_from_cache(folder, std::move(cached), false);
}

// Both kinds of listing only read (and set the cache from what they read), so
// they run once more when a dropped connection fails them before any answer.
boost::asio::awaitable<Result<MessagePage>> refresh(std::string account_id, std::string folder, SessionPool& pool) {
  // The lambda holds references to the parameters, which are taken by value so that they live in
  // this coroutine's frame until the pooled work is done.
  auto work = [&](ImapSession& session) -> boost::asio::awaitable<Result<MessagePage>> {
    auto selected = co_await select_folder(session, folder);
    if (!selected) co_return std::move(selected).error();
    const SelectedMailbox mailbox = std::move(selected).value();

    // Read inside the work, so a second run starts from the disk and not from a list the first run
    // has moved away.
    std::optional<FolderCache> cached = read_folder_cache(account_id, folder);
    if (cached && cached->uidValidity != mailbox.uidValidity) {
      // The UIDs now name other messages: every cached body would be wrong.
      remove_folder_cache(account_id, folder);
      cached.reset();
    }
    if (!cached || cached->messages.empty()) co_return co_await first_fill(session, account_id, folder, mailbox);
    co_return co_await update(session, account_id, folder, mailbox, std::move(*cached));
  };
  co_return co_await with_pooled_session<MessagePage>(account_id, pool, std::move(work));
}

// Finds the UIDs below `before`, fetches the highest 50 of them and merges them into the cached
// list. The page returned is that whole merged list, not just the older part: 50 cached messages
// and 50 older ones come back as 100.
boost::asio::awaitable<Result<MessagePage>> older_page_on(ImapSession& session, const std::string& account_id,
                                                          const std::string& folder, std::uint32_t before) {
  auto selected = co_await ensure_selected(session, folder);
  if (!selected) co_return std::move(selected).error();

  std::vector<std::uint32_t> below;
  // `before` itself is excluded: 300 searches 1:299. For 0 the subtraction would wrap, and for 1
  // nothing lies below, so both skip the search.
  if (before > 1) {
    ImapCommand search;
    search.add("UID SEARCH UID 1:").add(std::to_string(before - 1));
    auto found = co_await search_numbers(session, std::move(search));
    if (!found) co_return std::move(found).error();
    below = std::move(found).value();
  }
  const std::size_t taken = std::min(below.size(), PAGE_SIZE);
  std::vector<MessageSummary> fetched;
  if (taken > 0) {
    // Takes the end of the list, which holds the newest UIDs as long as the search result is
    // ascending. Of 120 found, the last 50 are fetched.
    std::vector<std::uint32_t> uids(below.end() - static_cast<std::ptrdiff_t>(taken), below.end());
    auto headers = co_await fetch_list_headers(session, account_id, folder, uid_set_text(std::move(uids)), true);
    if (!headers) co_return std::move(headers).error();
    fetched = std::move(headers).value();
  }
  harvest_contacts(account_id, folder, fetched);

  // The result of ensure_selected is used only for its failure, so the count and UID validity come
  // from the session.
  const SelectedMailbox mailbox = session.selected.value_or(SelectedMailbox{});
  std::optional<FolderCache> base = read_folder_cache(account_id, folder);
  if (base && base->uidValidity != mailbox.uidValidity) {
    // As in a refresh: the old UIDs' cached bodies belong to other messages.
    remove_folder_cache(account_id, folder);
    base.reset();
  }
  // Without a usable cache the list starts with this page alone.
  if (!base) {
    base.emplace();
    base->uidValidity = mailbox.uidValidity;
    base->highestUid = fetched.empty() ? 0 : fetched.front().uid;
  }
  base->total = mailbox.exists;
  std::move(fetched.begin(), fetched.end(), std::back_inserter(base->messages));
  sort_summaries_by_uid(base->messages);
  // Counts what the search found below `before`: 120 hits leave more to load, exactly 50 do not.
  base->hasMore = below.size() > PAGE_SIZE;
  write_folder_cache(account_id, folder, *base);
  co_return page_from_cache(folder, std::move(*base), false);
}

boost::asio::awaitable<Result<MessagePage>> older_page(std::string account_id, std::string folder,
                                                       std::uint32_t before, SessionPool& pool) {
  auto work = [&](ImapSession& session) { return older_page_on(session, account_id, folder, before); };
  co_return co_await with_pooled_session<MessagePage>(account_id, pool, std::move(work));
}

}  // namespace

boost::asio::awaitable<Result<MessagePage>> mail_list(std::string account_id, std::string folder,
                                                      std::optional<ListOptions> opts, SessionPool& pool) {
  // A request with `before` skips this branch even when cachedOnly is set, and goes to the
  // network.
  if (opts && opts->cachedOnly && !opts->before) {
    if (auto preloaded = inbox_preload().take(account_id, folder)) {
      co_return page_from_cache(folder, std::move(*preloaded), true);
    }
    co_return cached_page(account_id, folder);
  }
  // Both network paths below rewrite cached lists, so the preload is ended before either starts.
  inbox_preload().end();
  if (opts && opts->before) {
    co_return co_await older_page(std::move(account_id), std::move(folder), *opts->before, pool);
  }
  co_return co_await refresh(std::move(account_id), std::move(folder), pool);
}

// Differs from the overload above by taking the pool instead of a session. It runs the ordinary
// refresh, so a folder that has a cached list after all is updated, not filled again.
boost::asio::awaitable<Result<MessagePage>> first_fill(std::string account_id, std::string folder,
                                                       SessionPool& pool) {
  co_return co_await refresh(std::move(account_id), std::move(folder), pool);
}

std::vector<std::string> own_addresses(const Account& account) {
  std::vector<std::string> out{account.email};
  for (const auto& alias : account.aliases) out.push_back(alias.address);
  return out;
}

MessagePage page_from_cache(std::string_view folder, FolderCache cache, bool from_cache) {
  return MessagePage{std::string(folder), cache.total, std::move(cache.messages), cache.hasMore, from_cache};
}

void harvest_contacts(std::string_view account_id, std::string_view folder,
                      const std::vector<MessageSummary>& summaries) {
  auto account = find_account(account_id);
  // Without the account its own addresses are unknown and could not be passed along below, so
  // nothing is recorded.
  if (!account) return;
  // Stays empty when the folder is not in the cached folder list; it then equals none of the roles
  // below, and the folder is handled as incoming mail with weight 1.
  std::optional<SpecialUse> role;
  for (const auto& f : read_folder_list_cache(account_id)) {
    if (f.path == folder) {
      role = f.specialUse;
      break;
    }
  }
  if (role == SpecialUse::junk || role == SpecialUse::trash) return;

  std::vector<ContactEntry> entries;
  const bool outgoing = role == SpecialUse::drafts || role == SpecialUse::sent;
  for (const auto& summary : summaries) {
    // In outgoing folders the sender is skipped and the recipients count; elsewhere a message
    // without a sender still adds its cc addresses.
    if (outgoing) {
      add_entries(entries, summary.to);
    } else if (summary.from) {
      entries.push_back(ContactEntry{summary.from->address.str(), name_of(*summary.from)});
    }
    add_entries(entries, summary.cc);
  }
  record_contacts(entries, outgoing ? 3 : 1, own_addresses(*account));
}

}  // namespace tw
