/*
 * Turns mailbox operations into IMAP commands, runs them through run_command and reduces the
 * replies to a Result. The shared state is session.selected, which selecting rewrites and
 * ensure_selected compares with the wanted name. Flag changes, deletion and searches act on
 * whichever mailbox the server has selected and don't select one themselves, so callers run
 * ensure_selected first. Deletion is built from the flag and search steps and depends on their
 * order: flag, set other messages' marks aside where needed, expunge.
 */
#include "imap/mailbox.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "imap/text.hpp"
#include "imap/utf7.hpp"

namespace tw {

namespace asio = boost::asio;

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z alone, so the locale plays no part and bytes of non-ASCII names must match
    // exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An optional "+" and one or more digits, at most `max`.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max) {
  // Strips one plus sign at most: "+7" gives 7, while "+" is left empty and "++7" meets a
  // non-digit, so both give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps. With max 4294967295 and n at 429496729, a next
    // digit 5 gives the bound 429496729 and passes, while 6 gives 429496728 and is refused. Needs
    // max to be at least 9, or max - digit would wrap.
    if (n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// UIDVALIDITY or UIDNEXT from an untagged status code such as "UIDNEXT 4392";
// nothing when the code is another one.
struct SelectCode {
  bool uid_validity = false;
  std::uint32_t value = 0;
};

std::optional<SelectCode> select_code(std::string_view code) {
  const auto blank = code.find(' ');
  // Without a space, blank is npos and substr takes the whole code, so a bare "UIDNEXT" is still
  // recognised and keeps the value 0.
  const std::string word = ascii_upper(code.substr(0, blank));
  SelectCode out;
  if (word == "UIDVALIDITY") {
    out.uid_validity = true;
  } else if (word != "UIDNEXT") {
    return std::nullopt;
  }
  if (blank != std::string_view::npos) {
    std::string_view argument = code.substr(blank + 1);
    argument = argument.substr(0, argument.find(' '));
    // An argument that is no number or exceeds 32 bits also becomes 0, so 0 stands for "no usable
    // value".
    out.value = static_cast<std::uint32_t>(decimal(argument, std::numeric_limits<std::uint32_t>::max()).value_or(0));
  }
  return out;
}

// Drops the responses of a successful command and passes on just the error, for callers that only
// need to know whether it worked.
Result<void> done(Result<ImapReply> reply) {
  if (!reply) return std::move(reply).error();
  return Result<void>{};
}

}  // namespace

bool is_inbox_name(std::string_view name) { return ascii_iequals(name, "inbox"); }

ImapCommand& mailbox_argument(ImapCommand& command, std::string_view name) {
  if (is_inbox_name(name)) return command.add("INBOX");
  return quote_string(command, utf7_encode(name));
}

std::string uid_set_text(std::vector<std::uint32_t> uids) {
  // Sorting comes first because unique drops adjacent duplicates only, and the run search below
  // relies on strictly ascending numbers.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (std::size_t i = 0; i < uids.size();) {
    // j moves to the last number of the run that starts at i. For 7, 8, 10 the first round writes
    // "7:8" and continues at index 2, where 10 stands alone and gets no colon.
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) {
      out += ':';
      out += std::to_string(uids[j]);
    }
    i = j + 1;
  }
  return out;
}

std::optional<std::uint64_t> number_from_text(std::string_view text) {
  return decimal(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint64_t> value_as_number(const ImapValue& value) {
  // Any byte that is not an ASCII digit or "+" fails the number anyway, so
  // the bytes need no conversion to text first.
  if (const auto* atom = value.atom()) return number_from_text(*atom);
  if (const auto* str = value.str()) return number_from_text(str->view());
  return std::nullopt;
}

std::vector<std::uint32_t> collect_search_numbers(const std::vector<ImapResponse>& responses) {
  std::vector<std::uint32_t> out;
  for (const auto& response : responses) {
    const auto* data = response.data();
    // An upper-case comparison is enough, since the parser upper-cases the name of a data
    // response.
    if (data == nullptr || data->name != "SEARCH") continue;
    for (const auto& value : data->vals) {
      const auto n = value_as_number(value);
      // The range is checked before narrowing; otherwise 4294967296 would turn into UID 0.
      if (n && *n <= std::numeric_limits<std::uint32_t>::max()) out.push_back(static_cast<std::uint32_t>(*n));
    }
  }
  return out;
}

asio::awaitable<Result<SelectedMailbox>> select_folder(ImapSession& session, std::string_view name) {
  // A failed SELECT leaves the server with no mailbox selected. Keeping the old name would let
  // ensure_selected skip a SELECT that is needed.
  session.selected.reset();
  ImapCommand command;
  command.add("SELECT ");
  mailbox_argument(command, name);
  ImapOutcome outcome = co_await run_command(session, std::move(command));
  if (!outcome) {
    const auto* refused = outcome.failure().completion();
    // A failure without a completion holds no server text to report. The prefix test also matches
    // a code followed by arguments.
    if (refused == nullptr || ascii_upper(refused->code).starts_with("UNAVAILABLE")) {
      co_return error_code_from_imap_response(outcome.failure());
    }
    co_return command_error_new(ErrorCode::noFolder, printable_server_text(refused->text));
  }

  // Keeps the caller's spelling rather than the encoded one, because ensure_selected compares
  // against that.
  SelectedMailbox mailbox{std::string(name)};
  for (const auto& response : outcome.value().responses) {
    if (const auto* status = response.status(); status != nullptr && !status->code.empty()) {
      if (const auto code = select_code(status->code)) {
        (code->uid_validity ? mailbox.uidValidity : mailbox.uidNext) = code->value;
      }
    } else if (const auto* num = response.num(); num != nullptr && num->kind == "EXISTS") {
      mailbox.exists = num->n;
    }
  }
  session.selected = mailbox;
  co_return mailbox;
}

asio::awaitable<Result<void>> ensure_selected(ImapSession& session, std::string_view name) {
  // "inbox" after "INBOX" counts as another name here and costs one more SELECT.
  if (session.selected && session.selected->name == name) co_return Result<void>{};
  auto selected = co_await select_folder(session, name);
  if (!selected) co_return std::move(selected).error();
  co_return Result<void>{};
}

asio::awaitable<Result<void>> store_flags(ImapSession& session, const std::vector<std::uint32_t>& uids,
                                          std::string_view flags, bool add) {
  // An empty set would make an invalid command. expunge_sparing_others relies on this when nobody
  // else's messages are flagged.
  if (uids.empty()) co_return Result<void>{};
  ImapCommand command;
  command.add("UID STORE ").add(uid_set_text(uids)).add(add ? " +FLAGS.SILENT (" : " -FLAGS.SILENT (").add(flags).add(")");
  ImapOutcome outcome = co_await run_command(session, std::move(command));
  co_return done(std::move(outcome).mapped());
}

namespace {

// A plain EXPUNGE takes every \Deleted message of the mailbox: those that
// were flagged by someone else lose the flag around it and get it back after.
asio::awaitable<Result<void>> expunge_sparing_others(ImapSession& session, const std::vector<std::uint32_t>& uids) {
  ImapCommand search;
  search.add("UID SEARCH DELETED");
  // Runs after delete_uids has flagged its own messages, so the result normally holds those as
  // well as the others'.
  auto deleted = co_await search_numbers(session, std::move(search));
  if (!deleted) co_return std::move(deleted).error();
  std::vector<std::uint32_t> chosen = uids;
  std::sort(chosen.begin(), chosen.end());
  std::vector<std::uint32_t> others;
  // Both inputs must be ascending: search_numbers sorts the first, and chosen is a sorted copy.
  // Found 4, 7, 9 with 7 chosen leaves 4 and 9.
  std::set_difference(deleted->begin(), deleted->end(), chosen.begin(), chosen.end(), std::back_inserter(others));
  others.erase(std::unique(others.begin(), others.end()), others.end());

  auto spared = co_await store_flags(session, others, "\\Deleted", false);
  // Stops before the EXPUNGE, which would otherwise remove messages still carrying someone else's
  // mark. The chosen ones stay flagged.
  if (!spared) co_return spared;
  ImapCommand expunge;
  expunge.add("EXPUNGE");
  ImapOutcome outcome = co_await run_command(session, std::move(expunge));
  // Their mark goes back whether or not the EXPUNGE went through; the
  // EXPUNGE's own failure is the one that explains the outcome.
  auto restored = co_await store_flags(session, others, "\\Deleted", true);
  auto expunged = done(std::move(outcome).mapped());
  if (!expunged) co_return expunged;
  co_return restored;
}

}  // namespace

asio::awaitable<Result<void>> delete_uids(ImapSession& session, const std::vector<std::uint32_t>& uids) {
  if (uids.empty()) co_return Result<void>{};
  // Must precede either kind of expunge, since both remove only messages flagged \Deleted.
  auto flagged = co_await store_flags(session, uids, "\\Deleted", true);
  if (!flagged) co_return flagged;

  // UID EXPUNGE is limited to the given set, so other flagged messages need no protection on this
  // path.
  if (has_capability(session, "UIDPLUS") || has_capability(session, "IMAP4REV2")) {
    ImapCommand command;
    command.add("UID EXPUNGE ").add(uid_set_text(uids));
    ImapOutcome outcome = co_await run_command(session, std::move(command));
    co_return done(std::move(outcome).mapped());
  }

  co_return co_await expunge_sparing_others(session, uids);
}

asio::awaitable<Result<void>> check_alive(ImapSession& session, Clock::duration limit) {
  ImapCommand command;
  command.add("NOOP");
  auto exchange = run_command(session, std::move(command));
  auto outcome = co_await with_deadline(limit, std::move(exchange));
  // Two layers of failure: an empty outer result means the limit passed, while a failed exchange
  // inside it is reported by done.
  if (!outcome) co_return CommandError{ErrorCode::timeout, std::nullopt};
  co_return done(std::move(*outcome).mapped());
}

asio::awaitable<void> logout(ImapSession session, Clock::duration limit) {
  // A session left busy by a timed-out check_alive ends here too, with no LOGOUT sent into the
  // unfinished exchange.
  if (session.busy || session.closed) co_return;
  ImapCommand command;
  command.add("LOGOUT");
  auto exchange = run_command(session, std::move(command));
  auto outcome = co_await with_deadline(limit, std::move(exchange));
  // A refusal, a lost connection and a timeout all end the same way, so the outcome is ignored.
  static_cast<void>(outcome);
}

asio::awaitable<Result<std::vector<std::uint32_t>>> search_numbers(ImapSession& session, ImapCommand command) {
  ImapOutcome outcome = co_await run_command(session, std::move(command));
  if (!outcome) co_return error_code_from_imap_response(outcome.failure());
  auto numbers = collect_search_numbers(outcome.value().responses);
  // Servers need not answer in order and the numbers may come from several responses;
  // set_difference in expunge_sparing_others depends on this sort.
  std::sort(numbers.begin(), numbers.end());
  co_return numbers;
}

}  // namespace tw
