#include "imap/fetch.hpp"

#include <limits>
#include <utility>

#include "imap/mailbox.hpp"
#include "imap/text.hpp"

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

std::optional<std::string_view> atom_or_string(const ImapValue& value) {
  if (const auto* atom = value.atom()) return std::string_view(*atom);
  if (const auto* str = value.str()) return str->view();
  return std::nullopt;
}

std::string lower_text(std::string_view bytes) {
  std::string text = text_from_bytes(bytes);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reads the item list; with `steal` the list belongs to a response the caller
// gave up, so its values are moved into the record instead of copied.
std::optional<FetchRecord> record_from_items(std::vector<ImapValue>& items, bool steal) {
  FetchRecord record;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const auto name = atom_or_string(items[i]);
    if (!name) return std::nullopt;
    ImapValue& value = items[i + 1];
    if (equals_upper(*name, "UID")) {
      const auto uid = value_as_number(value);
      if (!uid || *uid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      record.uid = static_cast<std::uint32_t>(*uid);
    } else if (equals_upper(*name, "FLAGS")) {
      const auto* list = value.list();
      record.flags = list != nullptr ? collect_flags(*list) : FlagSet{};
    } else if (equals_upper(*name, "RFC822.SIZE")) {
      record.size = value_as_number(value).value_or(0);
    } else if (equals_upper(*name, "INTERNALDATE")) {
      const auto date = atom_or_string(value);
      record.internalDate = date ? std::optional<std::string>(text_from_bytes(*date)) : std::nullopt;
    } else if (equals_upper(*name, "BODYSTRUCTURE")) {
      if (steal) {
        record.bodyStructure.emplace(std::move(value));
      } else {
        record.bodyStructure.emplace(value);
      }
    } else if (starts_with_upper(*name, "BODY[")) {
      if (const auto* atom = value.atom()) {
        record.body = ImapBytes(*atom);
      } else if (const auto* str = value.str()) {
        // ImapValue offers only const access; the value is ours when stealing.
        if (steal) {
          record.body.emplace(std::move(const_cast<ImapBytes&>(*str)));
        } else {
          record.body.emplace(*str);
        }
      } else {
        record.body.reset();
      }
    }
  }
  if (record.uid == 0) return std::nullopt;
  return record;
}

std::vector<ImapValue>* fetch_items(const ImapResponse& response) {
  const auto* num = response.num();
  if (num == nullptr || num->kind != "FETCH" || num->vals.empty()) return nullptr;
  const auto* list = num->vals.front().list();
  // Both are reached through const accessors of values the callers own.
  return const_cast<std::vector<ImapValue>*>(list);
}

}  // namespace

FlagSet collect_flags(const std::vector<ImapValue>& values) {
  FlagSet flags;
  for (const auto& value : values) {
    if (const auto text = atom_or_string(value)) flags.insert(lower_text(*text));
  }
  return flags;
}

std::optional<FetchRecord> parse_fetch_item(const ImapResponse& response) {
  auto* items = fetch_items(response);
  if (items == nullptr) return std::nullopt;
  return record_from_items(*items, false);
}

std::optional<FetchRecord> parse_fetch_item(ImapResponse&& response) {
  auto* items = fetch_items(response);
  if (items == nullptr) return std::nullopt;
  return record_from_items(*items, true);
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

asio::awaitable<Result<std::vector<FetchRecord>>> uid_fetch(ImapSession& session, std::string_view set,
                                                            std::string_view items, bool by_uid) {
  ImapCommand command;
  command.add(by_uid ? "UID FETCH " : "FETCH ").add(set).add(" ").add(items);
  // Each response becomes its record as it arrives: a large fetch holds
  // records, never the raw responses besides.
  std::vector<FetchRecord> records;
  ResponseSink keep_record = [&records](ImapResponse&& response) {
    if (auto record = parse_fetch_item(std::move(response))) records.push_back(std::move(*record));
  };
  ImapOutcome outcome = co_await run_command_streaming(session, std::move(command), std::move(keep_record));
  if (!outcome) co_return error_code_from_imap_response(outcome.failure());
  co_return records;
}

}  // namespace tw
