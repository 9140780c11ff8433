#pragma once
// The commands the mail engine sends on a session it holds: selecting a
// mailbox, changing flags, deleting, searching, probing and logging out, and
// the builders and readers they share. Message fetches are in imap/fetch.hpp.
//
// Arguments taken by reference or as std::string_view (texts, UID lists) must
// stay alive until the returned awaitable has finished, as they do in a plain
// `co_await f(session, named_value)`.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/deadline.hpp"
#include "imap/command.hpp"
#include "imap/parse.hpp"
#include "imap/session.hpp"
#include "records/error.hpp"

namespace tw {

// The whole NOOP exchange of check_alive.
inline constexpr Clock::duration PROBE_LIMIT = std::chrono::seconds(10);
// The whole LOGOUT exchange of logout.
inline constexpr Clock::duration LOGOUT_LIMIT = std::chrono::seconds(3);

// Whether a mailbox name is INBOX, which IMAP matches in any letter case.
bool is_inbox_name(std::string_view name);

// Appends a mailbox: any case of "inbox" as the bare word INBOX, every other
// name in modified UTF-7 through quote_string.
ImapCommand& mailbox_argument(ImapCommand& command, std::string_view name);

// The numbers sorted, without duplicates, consecutive runs written first:last
// and joined by commas: 12, 5, 3, 4, 10, 10 gives "3:5,10,12".
std::string uid_set_text(std::vector<std::uint32_t> uids);

// An unsigned 64-bit decimal ("+" allowed in front) from an atom or string;
// nothing for any other value or text.
std::optional<std::uint64_t> value_as_number(const ImapValue& value);
// The same rule over an atom's or string's bytes.
std::optional<std::uint64_t> number_from_text(std::string_view text);

// The numbers of every untagged SEARCH response in order; values that are no
// number below 2^32 are skipped.
std::vector<std::uint32_t> collect_search_numbers(const std::vector<ImapResponse>& responses);

// SELECTs `name` (as the caller knows it, decoded). `selected` is cleared
// first and set only on success. A refusal is "noFolder" with the server's
// text, unless its code is UNAVAILABLE, which maps as every other refusal.
boost::asio::awaitable<Result<SelectedMailbox>> select_folder(ImapSession& session, std::string_view name);

// Selects `name` unless it is already the selected mailbox (exact bytes).
boost::asio::awaitable<Result<void>> ensure_selected(ImapSession& session, std::string_view name);

// Adds or removes `flags` (a parenthesised list's content, e.g. "\Seen") on
// the UIDs with a silent UID STORE; nothing is sent for no UIDs.
boost::asio::awaitable<Result<void>> store_flags(ImapSession& session, const std::vector<std::uint32_t>& uids,
                                                 std::string_view flags, bool add);

// Flags the UIDs \Deleted and expunges exactly them. Without UIDPLUS or
// IMAP4rev2 only a plain EXPUNGE exists, which would also remove messages
// someone else flagged \Deleted; those are unflagged around the EXPUNGE and
// flagged again afterwards.
boost::asio::awaitable<Result<void>> delete_uids(ImapSession& session, const std::vector<std::uint32_t>& uids);

// NOOP within `limit` (PROBE_LIMIT but in tests); past it "timeout" without
// detail, and the session stays busy (the exchange was abandoned).
boost::asio::awaitable<Result<void>> check_alive(ImapSession& session, Clock::duration limit = PROBE_LIMIT);

// Says LOGOUT within `limit` (LOGOUT_LIMIT but in tests) unless the session
// is busy or closed, then drops the session, which closes the connection.
// Never fails.
boost::asio::awaitable<void> logout(ImapSession session, Clock::duration limit = LOGOUT_LIMIT);

// Runs a caller-built search and returns the found numbers ascending,
// duplicates kept.
boost::asio::awaitable<Result<std::vector<std::uint32_t>>> search_numbers(ImapSession& session,
                                                                          ImapCommand command);

}  // namespace tw
