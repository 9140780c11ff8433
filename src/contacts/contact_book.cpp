/*
 * Learns contacts from recorded entries, keeps them in one in-memory map and ranks them against a
 * typed query. Recording and suggesting both enter through lock_contacts, which hands out the map
 * together with the held lock. A recording changes the map, counts the change, releases the lock
 * and only then has save write a copy, so a suggestion does not wait for the file write. The
 * counters changes_ and saved_ let several queued saves collapse into one.
 */
#include "contacts/contact_book.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <utility>

#include "async/blocking_pool.hpp"
#include "records/unicode.hpp"
#include "store/data_dir.hpp"
#include "store/diagnostic.hpp"
#include "store/json_file.hpp"
#include "store/record_reader.hpp"

namespace tw {
namespace {

constexpr std::string_view CONTACTS_FILE = "contacts.json";
constexpr double MILLIS_PER_DAY = 86'400'000.0;

// Apostrophe and hyphen split too: "o'brien" gives the pieces "o" and "brien", so the query "bri"
// finds the second.
bool is_name_separator(char32_t c) {
  return is_white_space(c) || c == U'.' || c == U',' || c == U'\'' || c == U'"' || c == U'-';
}

bool is_address_separator(char32_t c) {
  return c == U'@' || c == U'.' || c == U'+' || c == U'_' || c == U'-';
}

// Whether one of the pieces between separator characters starts with `query`.
template <typename IsSeparator>
bool some_piece_starts_with(std::string_view text, std::string_view query, IsSeparator is_separator) {
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t char_start = pos;
    const bool at_end = pos == text.size();
    // at_end is tested first because next_char must not run at the end of the text. The end closes
    // the last piece as a separator would: with "ann-lee" and the query "lee", the piece "ann"
    // fails at the hyphen, then "lee" matches at the end.
    if (at_end || is_separator(next_char(text, pos))) {
      if (text.substr(piece_start, char_start - piece_start).starts_with(query)) return true;
      if (at_end) return false;
      piece_start = pos;
    }
  }
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes must be compared first, since std::equal reads as many bytes of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_blocked(std::string_view key) {
  return std::ranges::any_of(BLOCKED_CONTACT_PREFIXES,
                             [&](std::string_view prefix) { return key.starts_with(prefix); });
}

std::optional<ContactMap> parse_contacts(std::string_view bytes, std::string& error) {
  return record_reader(&parse_contact_map)(bytes, error);
}

}  // namespace

// The process's book writes on the blocking pool: a send's end and a listing
// never wait on the disk on a thread that serves connections.
ContactBook CONTACT_BOOK(unix_millis_now, [](std::function<void()> save) { BlockingPool::shared().spawn(std::move(save)); });

ContactBook::ContactBook(UnixMillisClock clock, ContactSaving saving)
    : clock_(std::move(clock)), saving_(std::move(saving)) {}

ContactBook::Locked ContactBook::lock_contacts() {
  std::unique_lock guard(lock_);
  if (!contacts_) {
    auto stored = load_json_for_update(data_dir_join(CONTACTS_FILE), CONTACTS_FILE_LIMIT, parse_contacts);
    // contacts_ stays unset here, so the next call tries the load again.
    if (!stored) return Locked{std::move(guard), nullptr, stored.error().detail.value_or("")};
    contacts_ = std::move(stored).value().value_or(ContactMap{});
  }
  return Locked{std::move(guard), &*contacts_, {}};
}

void ContactBook::record(const std::vector<ContactEntry>& entries, std::uint32_t weight,
                         const std::vector<std::string>& excluded) {
  if (entries.empty()) return;
  auto book = lock_contacts();
  if (book.contacts == nullptr) {
    log_line("[contacts] ", book.unread);
    return;
  }
  const std::int64_t now = clock_();
  for (const auto& entry : entries) {
    std::string key = trim_and_lower(entry.address);
    if (key.find('@') == std::string::npos || is_blocked(key)) continue;
    if (std::ranges::any_of(excluded,
                            [&](const std::string& own) { return equals_ignoring_ascii_case(key, own); })) {
      continue;
    }
    auto [it, inserted] = book.contacts->try_emplace(key);
    Contact& contact = it->second;
    if (inserted) contact.address = key;
    if (entry.name) {
      const std::string_view name = trim_white_space(*entry.name);
      if (!name.empty()) contact.name = std::string(name);
    }
    // Summed in 64 bits, then capped: 4294967290 plus 10 would wrap to 4 in 32 bits, but is stored
    // as 4294967295.
    const std::uint64_t count = std::uint64_t{contact.count} + weight;
    contact.count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
    // A clock that was set back does not make a contact look older.
    contact.lastUsed = std::max(contact.lastUsed, now);
  }
  ++changes_;
  // save takes lock_ itself and, without saving_, runs on this very thread, so keeping the guard
  // would deadlock.
  book.guard.unlock();
  // The file is the one of the data folder the change was made in.
  auto file = data_dir_join(CONTACTS_FILE);
  if (saving_) {
    saving_([this, file = std::move(file)] { save(file); });
  } else {
    save(file);
  }
}

void ContactBook::save(const std::filesystem::path& file) {
  // Held across the whole write, so an older copy cannot land on top of a newer one. It is taken
  // before lock_, never while lock_ is held.
  std::lock_guard one_at_a_time(saving_lock_);
  ContactMap copy;
  std::uint64_t change = 0;
  {
    std::lock_guard guard(lock_);
    // After three quick recordings the first save to run may write all three changes; the other
    // two then stop here.
    if (!contacts_ || saved_ == changes_) return;
    copy = *contacts_;
    change = changes_;
  }
  if (auto error = save_json_atomic(file, copy, serialize_contact_map)) {
    log_line("[contacts] ", format_io_error(*error));
  }
  // A failed save counts as done too: the next change writes again.
  std::lock_guard guard(lock_);
  // The count from copy time, not the current one: if a recording moves changes_ from 5 to 6
  // during the write, saved_ becomes 5 and the save for 6 still writes.
  saved_ = change;
}

std::vector<Contact> ContactBook::suggest(std::string_view query) {
  auto book = lock_contacts();
  const std::int64_t now = clock_();
  const std::string q = trim_and_lower(query);
  if (q.empty() || book.contacts == nullptr) return {};

  // These pointers lead into the shared map. They hold because book keeps the lock until the
  // return, by which time the chosen contacts are copied.
  std::vector<std::pair<double, const Contact*>> matches;
  for (const auto& [key, contact] : *book.contacts) {
    if (auto score = score_contact(q, now, contact)) matches.emplace_back(*score, &contact);
  }
  std::ranges::stable_sort(matches, [](const auto& a, const auto& b) {
    if (const auto order = std::strong_order(b.first, a.first); order != 0) return order < 0;
    return a.second->address < b.second->address;
  });

  std::vector<Contact> result;
  for (std::size_t i = 0; i < matches.size() && i < SUGGESTION_LIMIT; ++i)
    result.push_back(*matches[i].second);
  return result;
}

void record_contacts(const std::vector<ContactEntry>& entries, std::uint32_t weight,
                     const std::vector<std::string>& excluded) {
  CONTACT_BOOK.record(entries, weight, excluded);
}

std::vector<Contact> suggest_contacts(std::string_view query) {
  return CONTACT_BOOK.suggest(query);
}

std::optional<double> score_contact(std::string_view query, std::int64_t now, const Contact& contact) {
  const std::string name = contact.name ? to_lower_full(*contact.name) : std::string();
  const std::string_view address = contact.address;
  double base;
  // Tested from the best kind of match down, because a text that starts with the query also
  // contains it.
  if (address.starts_with(query) || std::string_view(name).starts_with(query)) {
    base = 3000;
  } else if (some_piece_starts_with(name, query, is_name_separator) ||
             some_piece_starts_with(address, query, is_address_separator)) {
    base = 2000;
  } else if (address.find(query) != std::string_view::npos || name.find(query) != std::string::npos) {
    base = 1000;
  } else {
    return std::nullopt;
  }
  // The difference of two signed 64-bit values always fits an unsigned one.
  const std::uint64_t age =
      now > contact.lastUsed ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(contact.lastUsed)
                             : 0;
  const double days = static_cast<double>(age) / MILLIS_PER_DAY;
  // A contact used 3 times, last 30 days ago, gets 10 × log2(4) = 20 plus 10 × 2^-1 = 5, so 3025
  // when its address starts with the query. A lastUsed in the future counts as age 0.
  return base + 10.0 * std::log2(static_cast<double>(contact.count) + 1.0) + 10.0 * std::exp2(-days / 30.0);
}

}  // namespace tw
