#include "mail/message_fetch.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "mime/summary.hpp"

// The header listing alone: it needs a session and nothing of the pool, the
// folder cache or the key store, so a program that only lists links none of
// them (the fetches and flag changes through the pool are in
// message_fetch_pooled.cpp).

namespace tw {

boost::asio::awaitable<Result<std::vector<MessageSummary>>> fetch_list_headers(ImapSession& session,
                                                                               std::string account_id,
                                                                               std::string folder, std::string set,
                                                                               bool by_uid) {
  // Each summary is built as its response arrives; no record outlives it.
  std::vector<MessageSummary> summaries;
  if (session.selected) summaries.reserve(records_to_expect(set, session.selected->exists));
  ListTexts list(account_id, folder);
  auto done = co_await uid_fetch_each(session, set, LIST_FETCH_ITEMS, by_uid, [&](FetchRecord&& record) {
    // Marked for deletion (by a move cut short, or by another client) is
    // as good as gone: it is not listed as a live message.
    if (record.flags.contains("\\deleted")) return;
    summaries.push_back(build_message_summary(list, record));
  });
  if (!done) co_return std::move(done).error();
  sort_summaries_by_uid(summaries);
  co_return summaries;
}

std::vector<MessageSummary> summaries_from_fetch(const std::vector<FetchRecord>& records,
                                                 std::string_view account_id, std::string_view folder) {
  std::vector<MessageSummary> summaries;
  summaries.reserve(records.size());
  ListTexts list(account_id, folder);
  for (const auto& record : records) summaries.push_back(build_message_summary(list, record));
  return summaries;
}

void sort_summaries_by_uid(std::vector<MessageSummary>& summaries) {
  // Servers answer a fetch in ascending order as a rule. Such a list is
  // turned round in place: a stable sort would take a buffer as large as the
  // list itself, at the moment the list is largest.
  const auto strictly = [&summaries](auto order) {
    return std::adjacent_find(summaries.begin(), summaries.end(), [order](const auto& a, const auto& b) {
             return !order(a.uid, b.uid);
           }) == summaries.end();
  };
  if (strictly(std::less<>())) {
    std::reverse(summaries.begin(), summaries.end());
  } else if (!strictly(std::greater<>())) {
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const MessageSummary& a, const MessageSummary& b) { return a.uid > b.uid; });
  }
  auto repeated = std::unique(summaries.begin(), summaries.end(),
                              [](const MessageSummary& a, const MessageSummary& b) { return a.uid == b.uid; });
  summaries.erase(repeated, summaries.end());
}

}  // namespace tw
