/*
 * Brings parsed header values into the one form the rest of the program shows and sends. Message
 * ids are stripped of brackets and wrapped again; addresses and names go through the header text
 * cleaning before they are tested for emptiness, so a value of nothing but blanks counts as
 * absent. Dates are written as fixed-width UTC text, and the IMAP date is read strictly from left
 * to right by two small helpers that share a position. The functions keep no state between calls,
 * and unusable input gives an absent or shorter result, not an error.
 */
#include "mime/message_fields.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "mime/header_text.hpp"
#include "records/unicode.hpp"

namespace tw {

namespace {

// The result is a view into the given text and must not outlive it. Trimming comes first, since a
// bracket behind a blank would not be at the edge: " <<a@b>> " gives "a@b". Blanks inside the
// brackets stay.
std::string_view message_id_inside(std::string_view text) {
  std::string_view id = trim_white_space(text);
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return id;
}

}  // namespace

std::string normalize_message_id(std::string_view text) { return std::string(message_id_inside(text)); }

std::optional<std::string> wrap_message_id(std::string_view text) {
  const std::string_view id = message_id_inside(text);
  if (id.empty()) return std::nullopt;
  // Built at its final size: a summary keeps several of these.
  std::string out;
  out.reserve(id.size() + 2);
  out.push_back('<');
  out.append(id);
  out.push_back('>');
  return out;
}

// Order and repeated ids are kept; a value that holds neither a string nor a list gives an empty
// result.
std::vector<std::string> collect_message_ids(const MessageIdsValue& value) {
  std::vector<std::string> out;
  if (const auto* one = std::get_if<std::string>(&value)) {
    if (auto id = wrap_message_id(*one)) out.push_back(std::move(*id));
  } else if (const auto* many = std::get_if<std::vector<std::string>>(&value)) {
    for (const auto& text : *many) {
      if (auto id = wrap_message_id(text)) out.push_back(std::move(*id));
    }
  }
  return out;
}

// The entry is taken by value so that its strings can be moved out instead of copied.
std::optional<Address> address_from_parsed(ParsedAddress entry) {
  if (!entry.address) return std::nullopt;
  Address out;
  out.address = clean_owned_header_text(std::move(*entry.address));
  if (out.address.empty()) return std::nullopt;
  if (entry.name) {
    std::string name = clean_owned_header_text(std::move(*entry.name));
    // Both sides are cleaned by now, and the comparison is exact: a name that differs from the
    // address in letter case is kept.
    if (!name.empty() && name != out.address) out.name = std::move(name);
  }
  return out;
}

std::vector<Address> addresses_from_parsed(std::vector<ParsedAddress> entries) {
  std::vector<Address> out;
  out.reserve(entries.size());
  for (auto& entry : entries) {
    if (auto address = address_from_parsed(std::move(entry))) out.push_back(std::move(*address));
  }
  return out;
}

std::optional<Address> sender_from_parsed(std::vector<ParsedAddress> entries) {
  std::optional<std::string> name_only;
  for (auto& entry : entries) {
    if (entry.address) {
      // An entry whose address cleans to nothing is passed over, and its name does not serve as
      // the fallback.
      if (auto address = address_from_parsed(std::move(entry))) return address;
    } else if (!name_only && entry.name) {
      std::string name = clean_owned_header_text(std::move(*entry.name));
      // The loop goes on after a name is found, because a later entry with an address takes
      // precedence.
      if (!name.empty()) name_only = std::move(name);
    }
  }
  if (!name_only) return std::nullopt;
  Address out;
  out.name = std::move(*name_only);
  return out;
}

// Compacts the list in place: the first `kept` entries are distinct and in their original order,
// and kept never exceeds i. For A, b, a, C the third entry is skipped and C moves into its slot,
// leaving three. The first spelling and its name win.
void drop_repeated_addresses(std::vector<Address>& list) {
  if (list.size() < 2) return;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto key_of = [&lower](const Address& address) {
    std::string key = address.address.str();
    for (char& c : key) c = lower(c);
    return key;
  };
  // A list shows a few recipients per message: those are compared in
  // place; a long list goes through a set.
  constexpr std::size_t compared_in_place = 16;
  std::unordered_set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    bool repeated = false;
    // The size does not change until the final erase, so one method serves the whole run and the
    // set holds every earlier key when it is used.
    if (list.size() <= compared_in_place) {
      const std::string_view address = list[i].address;
      for (std::size_t j = 0; j < kept && !repeated; ++j) {
        const std::string_view other = list[j].address;
        repeated = address.size() == other.size() &&
                   std::equal(address.begin(), address.end(), other.begin(),
                              [&lower](char a, char b) { return lower(a) == lower(b); });
      }
    } else {
      repeated = !seen.insert(key_of(list[i])).second;
    }
    if (repeated) continue;
    // The test avoids moving an entry onto itself.
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

std::optional<std::string> format_message_date(std::int64_t unix_millis) {
  using namespace std::chrono;
  // Years 0 to 9999 lie between these bounds; past them the four-digit form
  // cannot hold the date.
  constexpr std::int64_t min_millis = -62'167'219'200'000;
  constexpr std::int64_t max_millis = 253'402'300'799'999;
  if (unix_millis < min_millis || unix_millis > max_millis) return std::nullopt;
  const sys_time<milliseconds> time{milliseconds(unix_millis)};
  // Rounding down, not towards zero, keeps the time of day positive before 1970: -1 gives
  // 1969-12-31 and 23:59:59.999.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{time - day};
  // "YYYY-MM-DDTHH:MM:SS.mmmZ", written digit by digit: a list formats one
  // per message.
  std::string out(24, '0');
  // Writes the value backwards from just before `end` and stops once it runs out, so the zeros the
  // string was filled with serve as padding: put(7, 3) sets index 6 and leaves "03". A value wider
  // than its field would overwrite what stands before it, which the range check prevents for the
  // year.
  const auto put = [&out](std::size_t end, unsigned value) {
    for (std::size_t pos = end; pos-- > 0 && value > 0; value /= 10) out[pos] = static_cast<char>('0' + value % 10);
  };
  put(4, static_cast<unsigned>(static_cast<int>(date.year())));
  out[4] = '-';
  put(7, static_cast<unsigned>(date.month()));
  out[7] = '-';
  put(10, static_cast<unsigned>(date.day()));
  out[10] = 'T';
  put(13, static_cast<unsigned>(clock.hours().count()));
  out[13] = ':';
  put(16, static_cast<unsigned>(clock.minutes().count()));
  out[16] = ':';
  put(19, static_cast<unsigned>(clock.seconds().count()));
  out[19] = '.';
  put(23, static_cast<unsigned>(clock.subseconds().count()));
  out[23] = 'Z';
  return out;
}

std::string message_date_now() {
  using namespace std::chrono;
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The fallback applies just when the clock lies outside years 0 to 9999.
  return format_message_date(now).value_or("1970-01-01T00:00:00.000Z");
}

namespace {

// Takes at most max digits and moves pos past them even when there are too few, so a caller must
// give up on failure. Callers ask for four digits at most, which an int holds.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max, int& value) {
  value = 0;
  std::size_t count = 0;
  while (pos < text.size() && count < max && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  return count >= min;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Each step needs pos where the one before left it, and the first mismatch ends the reading.
std::optional<std::int64_t> parse_internal_date(std::string_view text) {
  using namespace std::chrono;
  static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  text = trim_white_space(text);
  std::size_t pos = 0;
  int day_number = 0, year_number = 0, hours = 0, minutes = 0, seconds = 0, zone = 0;
  if (!read_digits(text, pos, 1, 2, day_number) || !expect(text, pos, '-')) return std::nullopt;
  // Guards the three characters the month comparison reads without further checks.
  if (text.size() - pos < 3) return std::nullopt;
  unsigned month_number = 0;
  for (unsigned m = 0; m < 12; ++m) {
    bool same = true;
    for (std::size_t i = 0; i < 3; ++i) {
      const char c = text[pos + i];
      const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      same = same && l == months[m][i];
    }
    if (same) month_number = m + 1;
  }
  if (month_number == 0) return std::nullopt;
  pos += 3;
  if (!expect(text, pos, '-') || !read_digits(text, pos, 4, 4, year_number) || !expect(text, pos, ' ') ||
      !read_digits(text, pos, 2, 2, hours) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, 2, minutes) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, 2, seconds) || !expect(text, pos, ' ')) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
  const int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  // The zone is read as one number, so "+0130" becomes 130 and is split by 100 into hours and
  // minutes later. Text after it makes the date unreadable.
  if (!read_digits(text, pos, 4, 4, zone) || pos != text.size()) return std::nullopt;
  // A second of 60 is let through for leap seconds and counts as the first second of the next
  // minute.
  if (hours > 23 || minutes > 59 || seconds > 60 || zone % 100 > 59) return std::nullopt;
  const year_month_day date{year{year_number}, month{month_number}, day{static_cast<unsigned>(day_number)}};
  // Rejects days the month does not have, such as 0 or 30 February.
  if (!date.ok()) return std::nullopt;
  const std::int64_t local =
      sys_days{date}.time_since_epoch().count() * 86'400LL + hours * 3600LL + minutes * 60LL + seconds;
  // The local time was counted as if it were UTC, so an offset east of it is subtracted: 14:07:09
  // +0100 becomes 13:07:09, and -0500 adds five hours.
  return local - sign * ((zone / 100) * 3600LL + (zone % 100) * 60LL);
}

}  // namespace tw
