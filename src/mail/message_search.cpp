/*
 * Turns a query into one UID SEARCH over four fields and runs it on a pooled session. The hits are
 * cut to the newest ones before their headers are fetched, while the full count goes into the page
 * as its total.
 */
#include "mail/message_search.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "imap/mailbox.hpp"
#include "mail/message_fetch.hpp"
#include "records/unicode.hpp"

namespace tw {

// IMAP's OR is a prefix operator with exactly two operands, so four keys need three: (FROM or TO)
// or (SUBJECT or BODY).
ImapCommand search_command(std::string_view query) {
  const std::string_view q = trim_white_space(query);
  // Where char is signed, a byte such as 0xC3 is negative and would fail the comparison without
  // the cast.
  const bool non_ascii = std::any_of(q.begin(), q.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  ImapCommand command;
  command.add(non_ascii ? "UID SEARCH CHARSET UTF-8 " : "UID SEARCH ");
  command.add("OR OR FROM ");
  quote_string(command, q);
  command.add(" TO ");
  quote_string(command, q);
  command.add(" OR SUBJECT ");
  quote_string(command, q);
  command.add(" BODY ");
  quote_string(command, q);
  return command;
}

boost::asio::awaitable<Result<MessagePage>> mail_search(std::string account_id, std::string folder,
                                                        std::string query, SessionPool& pool) {
  // Filled through references by the work below, which itself returns only success or an error.
  std::vector<MessageSummary> messages;
  std::size_t hits = 0;
  auto work = [&](ImapSession& session) -> boost::asio::awaitable<Result<void>> {
    auto selected = co_await ensure_selected(session, folder);
    if (!selected) co_return std::move(selected).error();
    ImapCommand search = search_command(query);
    auto found = co_await search_numbers(session, std::move(search));
    if (!found) co_return std::move(found).error();
    hits = found->size();
    const std::size_t kept = std::min(hits, SEARCH_RESULT_LIMIT);
    if (kept > 0) {
      // Relies on ascending UIDs: of 250 hits the last 100 are fetched. No hits skip the fetch, as
      // an empty UID set is not valid IMAP.
      std::vector<std::uint32_t> newest(found->end() - static_cast<std::ptrdiff_t>(kept), found->end());
      auto headers = co_await fetch_list_headers(session, account_id, folder, uid_set_text(std::move(newest)), true);
      if (!headers) co_return std::move(headers).error();
      messages = std::move(headers).value();
    }
    co_return Result<void>{};
  };
  auto searched = co_await with_pooled_session<void>(account_id, pool, std::move(work));
  if (!searched) co_return std::move(searched).error();
  // hasMore is false even when hits were cut off; a total larger than the list shows that.
  co_return MessagePage{std::move(folder), static_cast<std::uint32_t>(hits), std::move(messages), false, false};
}

}  // namespace tw
