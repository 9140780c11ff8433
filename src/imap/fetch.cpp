#include "imap/fetch.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "imap/body_structure_rules.hpp"
#include "imap/mailbox.hpp"
#include "imap/text.hpp"
#include "imap/value_view.hpp"

namespace tw {

namespace asio = boost::asio;

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `name` begins with `upper_prefix` (upper case) regardless of the
// case of its ASCII letters. Item names are compared on their bytes: a byte
// that is not ASCII matches none of the names looked for, as its U+FFFD would not.
bool starts_with_upper(std::string_view name, std::string_view upper_prefix) {
  if (name.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (upper(name[i]) != upper_prefix[i]) return false;
  }
  return true;
}

bool equals_upper(std::string_view name, std::string_view upper_name) {
  return name.size() == upper_name.size() && starts_with_upper(name, upper_name);
}

template <typename Items>
FlagSet flags_of(const Items& items, ParseDeadline* deadline) {
  FlagSet out;
  FlagSet::Builder flags(out, deadline);
  std::string scratch;
  for (const auto value : items) {
    if (const auto text = value.text(scratch)) flags.add(*text);
  }
  flags.done();
  return out;
}

bool is_system_flag(std::string_view flag) {
  return flag == "\\seen" || flag == "\\answered" || flag == "\\flagged" || flag == "\\deleted" ||
         flag == "\\draft" || flag == "\\recent";
}

// The flags a builder gathers before it settles them: then at most every
// system flag and MAX_KEYWORDS keywords are left, so that another as many
// come before the next round.
constexpr std::size_t SETTLE_AT = 2 * (MAX_KEYWORDS + 6);

std::optional<std::uint64_t> number_of(const auto& value) {
  std::string scratch;
  const auto text = value.text(scratch);
  return text ? number_from_text(*text) : std::nullopt;
}

// Reads the item list of one FETCH response, in either form of its values.
template <typename View>
std::optional<FetchRecord> record_from_items(const View& items, ParseDeadline* deadline = nullptr) {
  FetchRecord record;
  std::string scratch;
  std::string value_scratch;
  // Name and value in pairs; a name without a value at the end is ignored.
  for (auto it = items.begin(), end = items.end(); it != end;) {
    const auto name_value = *it;
    if (++it == end) break;
    const auto value = *it;
    ++it;
    const auto name = name_value.text(scratch);
    if (!name) return std::nullopt;
    if (equals_upper(*name, "UID")) {
      const auto uid = number_of(value);
      if (!uid || *uid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      record.uid = static_cast<std::uint32_t>(*uid);
    } else if (equals_upper(*name, "FLAGS")) {
      record.flags = value.is_list() ? flags_of(value, deadline) : FlagSet{};
      if (deadline != nullptr && deadline->passed) return std::nullopt;
    } else if (equals_upper(*name, "RFC822.SIZE")) {
      record.size = number_of(value).value_or(0);
    } else if (equals_upper(*name, "INTERNALDATE")) {
      const auto date = value.text(value_scratch);
      record.internalDate = date ? std::optional<std::string>(text_from_bytes(*date)) : std::nullopt;
    } else if (equals_upper(*name, "BODYSTRUCTURE")) {
      record.bodyStructure = body_rules::facts(value);
    } else if (starts_with_upper(*name, "BODY[")) {
      if (value.is_atom()) {
        record.body = ImapBytes(text_from_bytes(*value.text(value_scratch)));
      } else if (value.is_text()) {
        record.body.emplace(value.bytes());
      } else {
        record.body.reset();
      }
    }
  }
  if (record.uid == 0) return std::nullopt;
  return record;
}

const ImapValue* fetch_items(const ImapResponse& response) {
  const auto* num = response.num();
  if (num == nullptr || num->kind != "FETCH" || num->vals.empty()) return nullptr;
  const auto& items = num->vals.front();
  return items.list() != nullptr ? &items : nullptr;
}

}  // namespace

void FlagSet::append(std::string flag) {
  if (spilled_.empty() && size_ < IN_PLACE) {
    in_place_[size_++] = std::move(flag);
    return;
  }
  spill();
  spilled_.push_back(std::move(flag));
  ++size_;
}

std::size_t FlagSet::settle() {
  std::string* const first = items();
  std::string* const last = first + size_;
  std::sort(first, last);
  // Unique, and of the keywords only the first MAX_KEYWORDS in order.
  std::size_t kept = 0;
  std::size_t keywords = 0;
  for (std::string* at = first; at != last; ++at) {
    if (kept > 0 && *at == first[kept - 1]) continue;
    if (!is_system_flag(*at) && ++keywords > MAX_KEYWORDS) continue;
    if (first + kept != at) first[kept] = std::move(*at);
    ++kept;
  }
  if (spilled_.empty()) {
    for (std::size_t i = kept; i < size_; ++i) in_place_[i].clear();
  } else {
    spilled_.erase(spilled_.begin() + static_cast<std::ptrdiff_t>(kept), spilled_.end());
  }
  size_ = kept;
  return std::min(keywords, MAX_KEYWORDS);
}

void FlagSet::Builder::add_any(std::string_view flag) {
  if (deadline_ != nullptr) {
    if (deadline_->passed) return;
    if (++seen_ % DEADLINE_STEP == 0 && deadline_->now() >= deadline_->at) {
      deadline_->passed = true;
      return;
    }
  }
  // Lower-casing never makes a text shorter than its bytes.
  if (flag.size() > MAX_KEYWORD_BYTES) return;
  std::string text(flag);
  if (!lower_ascii(text)) {
    text = ascii_lower_text(flag);
    if (text.size() > MAX_KEYWORD_BYTES) return;
  }
  if (sorted_) {
    if (set_.size_ < FlagSet::IN_PLACE) {
      set_.insert(std::move(text));
      return;
    }
    if (set_.contains(text)) return;
    sorted_ = false;
  }
  // Once as many keywords are kept as may be, one that sorts after all of
  // them cannot be among the first.
  if (full_ && text >= ceiling_ && !is_system_flag(text)) return;
  set_.append(std::move(text));
  if (set_.size_ >= SETTLE_AT && set_.settle() == MAX_KEYWORDS) {
    const std::string* last = set_.items() + set_.size_;
    while (is_system_flag(*--last)) {
    }
    ceiling_ = *last;
    full_ = true;
  }
}

void FlagSet::Builder::settle_all() {
  set_.settle();
  // A long list leaves room for twice what may be kept.
  if (set_.spilled_.capacity() > 2 * set_.size_ + IN_PLACE) set_.spilled_.shrink_to_fit();
}

std::size_t memory_held(const FetchRecord& record) {
  std::size_t held = 2 * sizeof(FetchRecord) + record.flags.memory_held();
  if (record.internalDate) held += heap_bytes(*record.internalDate);
  if (record.body) held += record.body->memory_held();
  return held;
}

FlagSet collect_flags(const std::vector<ImapValue>& values) {
  FlagSet out;
  FlagSet::Builder flags(out);
  std::string scratch;
  for (const auto& value : values) {
    if (const auto text = TreeValueView(value, false).text(scratch)) flags.add(*text);
  }
  flags.done();
  return out;
}

std::size_t records_to_expect(std::string_view set, std::uint32_t exists) {
  constexpr std::size_t MOST_RESERVED = 262'144;
  const auto number = [exists](std::string_view text) -> std::optional<std::uint64_t> {
    if (text == "*") return exists;
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  };
  std::uint64_t total = 0;
  while (!set.empty()) {
    const auto comma = set.find(',');
    const auto part = set.substr(0, comma);
    set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    const auto colon = part.find(':');
    const auto first = number(part.substr(0, colon));
    const auto last = colon == std::string_view::npos ? first : number(part.substr(colon + 1));
    if (!first || !last) return 0;
    const bool open_ended =
        colon != std::string_view::npos && (part.substr(0, colon) == "*" || part.substr(colon + 1) == "*");
    total += open_ended ? exists : (*first > *last ? *first - *last : *last - *first) + 1;
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>({total, exists, MOST_RESERVED}));
}

std::optional<FetchRecord> parse_fetch_item(const ImapResponse& response) {
  const auto* items = fetch_items(response);
  if (items == nullptr) return std::nullopt;
  return record_from_items(TreeValueView(*items, false));
}

std::optional<FetchRecord> parse_fetch_item(ImapResponse&& response) {
  const auto* items = fetch_items(response);
  if (items == nullptr) return std::nullopt;
  return record_from_items(TreeValueView(*items, true));
}

std::optional<FetchRecord> fetch_record_from_tokens(std::string_view bytes, std::vector<ImapToken>& tokens,
                                                    const std::shared_ptr<const std::string>* buffer,
                                                    ParseDeadline* deadline) {
  ResponseCursor cursor{bytes};
  if (!read_num_head(cursor, "FETCH")) return std::nullopt;
  tokens.clear();
  const std::size_t count = scan_values(cursor, tokens);
  if (count == 0 || tokens.front().kind() != ImapToken::list) return std::nullopt;
  const ImapScan scan{bytes, tokens.data(), buffer};
  return record_from_items(TokenView(scan, 0), deadline);
}

std::optional<FetchRecord> fetch_record_from_bytes(std::string_view bytes, std::vector<ImapToken>& tokens,
                                                   const std::shared_ptr<const std::string>* buffer,
                                                   ParseDeadline* deadline) {
  // One named result, built in the caller's place. It starts as a record:
  // an empty optional of one would have all its bytes zeroed first.
  std::optional<FetchRecord> record(std::in_place);
  if (read_fetch_record_directly(bytes, buffer, record, deadline) != DirectRead::done) {
    record = fetch_record_from_tokens(bytes, tokens, buffer, deadline);
  }
  return record;
}

std::vector<FetchRecord> collect_fetch_records(const std::vector<ImapResponse>& responses) {
  std::vector<FetchRecord> records;
  records.reserve(responses.size());
  for (const auto& response : responses) {
    if (auto record = parse_fetch_item(response)) records.push_back(std::move(*record));
  }
  return records;
}

std::vector<FetchRecord> collect_fetch_records(std::vector<ImapResponse>&& responses) {
  std::vector<FetchRecord> records;
  records.reserve(responses.size());
  for (auto& response : responses) {
    if (auto record = parse_fetch_item(std::move(response))) records.push_back(std::move(*record));
    // Whatever the record did not take goes now rather than with the list.
    response = ImapResponse::Continue{};
  }
  responses.clear();
  return records;
}

asio::awaitable<Result<void>> uid_fetch_each(ImapSession& session, std::string_view set, std::string_view items,
                                             bool by_uid, FetchRecordSink take) {
  ImapCommand command;
  command.add(by_uid ? "UID FETCH " : "FETCH ").add(set).add(" ").add(items);
  // FETCH responses are read straight from their bytes; the rest is no record.
  std::vector<ImapToken> tokens;
  // The parse of one response meets the command's time limit too, which
  // otherwise is met only while the command waits for bytes.
  ParseDeadline deadline{session.parseClock() + session.commandLimit, false, session.parseClock};
  // Each record counts at what it takes, as the memory its taker keeps; a
  // body that refers into the response's bytes is a literal's.
  const auto keep = [&take](FetchRecord&& record) {
    HeldMemory held{memory_held(record), 0};
    if (record.body && record.body->is_slice()) held.literal = record.body->memory_held();
    take(std::move(record));
    return held;
  };
  FetchSink keep_record = [&keep, &tokens, &deadline](std::string& bytes) -> HeldMemory {
    std::optional<FetchRecord> record;
    if (bytes.size() >= SLICE_MIN_BYTES) {
      // A large literal refers into the bytes instead of being copied.
      const auto shared = std::make_shared<const std::string>(std::move(bytes));
      record = fetch_record_from_bytes(*shared, tokens, &shared, &deadline);
    } else {
      record = fetch_record_from_bytes(bytes, tokens, nullptr, &deadline);
    }
    if (deadline.passed) return HeldMemory{.late = true};
    return record ? keep(std::move(*record)) : HeldMemory{};
  };
  ResponseSink no_record = [](ImapResponse&&) {};
  ImapOutcome outcome =
      co_await run_command_streaming(session, std::move(command), std::move(no_record), std::move(keep_record));
  if (!outcome) co_return error_code_from_imap_response(outcome.failure());
  co_return Result<void>{};
}

asio::awaitable<Result<std::vector<FetchRecord>>> uid_fetch(ImapSession& session, std::string_view set,
                                                            std::string_view items, bool by_uid) {
  // Each response becomes its record as it arrives: a large fetch holds
  // records, never the raw responses besides.
  std::vector<FetchRecord> records;
  if (session.selected) records.reserve(records_to_expect(set, session.selected->exists));
  auto done = co_await uid_fetch_each(session, set, items, by_uid,
                                      [&records](FetchRecord&& record) { records.push_back(std::move(record)); });
  if (!done) co_return std::move(done).error();
  co_return records;
}

}  // namespace tw
