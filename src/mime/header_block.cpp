#include "mime/header_block.hpp"


#include <chrono>

#include "imap/text.hpp"
#include "mime/encoded_words.hpp"
#include "mime/gmime.hpp"

namespace tw {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A name byte: printable ASCII but the colon, or any byte past ASCII.
bool is_name_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u > 0x20 && u < 0x7f && c != ':') || u >= 0x80;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_content_field(std::string_view name) {
  constexpr std::string_view prefix = "content-";
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The field name of a line and where its value begins, or nothing when the
// line is no field. Blanks may stand between the name and the colon.
std::optional<std::size_t> value_start(std::string_view line, std::string_view& name) {
  std::size_t pos = 0;
  while (pos < line.size() && is_name_byte(line[pos])) ++pos;
  name = line.substr(0, pos);
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != ':') return std::nullopt;
  return pos + 1;
}

void collect_addresses(InternetAddressList* list, std::vector<ParsedAddress>& out, std::size_t depth) {
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* entry = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(entry)) {
      // Groups do not nest in RFC 5322; one level is all that is walked.
      if (depth == 0)
        collect_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(entry)), out, 1);
      continue;
    }
    ParsedAddress parsed;
    if (const char* name = internet_address_get_name(entry); name != nullptr && *name != '\0') {
      parsed.name = text_from_bytes(name);
    }
    if (INTERNET_ADDRESS_IS_MAILBOX(entry)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry));
      if (addr != nullptr && *addr != '\0') parsed.address = text_from_bytes(addr);
    }
    out.push_back(std::move(parsed));
  }
}

// The line at `pos` without its line end, and where the next one begins.
std::string_view line_at(std::string_view bytes, std::size_t pos, std::size_t& next) {
  const std::size_t newline = bytes.find('\n', pos);
  next = newline == std::string_view::npos ? bytes.size() : newline + 1;
  std::string_view line = bytes.substr(pos, (newline == std::string_view::npos ? bytes.size() : newline) - pos);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_field(std::string_view line) {
  std::string_view name;
  return value_start(line, name) && !name.empty();
}

// Fields that a message's header holds and a text hardly begins with.
bool is_message_field(std::string_view name) {
  static constexpr std::string_view names[] = {
      "from", "sender", "reply-to", "to",       "cc",           "bcc",          "subject",
      "date", "message-id", "in-reply-to", "references", "received", "return-path", "delivered-to",
      "mime-version",
  };
  for (const std::string_view known : names) {
    if (name.size() == known.size() && g_ascii_strncasecmp(name.data(), known.data(), known.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Whether a whole header block begins at `pos`: see header_block_start.
bool header_block_at(std::string_view bytes, std::size_t pos) {
  bool first = true;
  bool known = false;
  while (pos < bytes.size()) {
    std::size_t next = 0;
    const std::string_view line = line_at(bytes, pos, next);
    if (line.empty()) break;
    if (!is_blank(line.front())) {
      std::string_view name;
      if (!value_start(line, name) || name.empty()) return false;
      known = known || is_message_field(name);
    } else if (first) {
      return false;
    }
    first = false;
    pos = next;
  }
  return known;
}

}  // namespace

std::size_t header_block_start(std::string_view bytes) {
  std::size_t pos = 0;
  std::size_t next = 0;
  std::string_view line = line_at(bytes, pos, next);
  if (line.empty() || is_field(line)) return 0;
  if (starts_with(line, "From ") || starts_with(line, ">From ")) {
    if (header_block_at(bytes, next)) return next;
    pos = next;
    line = line_at(bytes, pos, next);
    if (line.empty() || is_field(line)) return 0;
  }
  // One stray line and the lines folded onto it.
  while (next < bytes.size() && is_blank(bytes[next])) {
    pos = next;
    line_at(bytes, pos, next);
  }
  return header_block_at(bytes, next) ? next : 0;
}

std::vector<HeaderField> read_header_block(std::string_view block) {
  block.remove_prefix(header_block_start(block));
  std::vector<HeaderField> fields;
  // A list fetch asks for eight fields; room for them at once.
  fields.reserve(8);
  // Where the field being read began, and whether it is kept.
  const char* field_start = nullptr;
  bool keeping = false;
  bool first_line = true;
  const auto close_field = [&](const char* end) {
    if (keeping) fields.back().raw = std::string_view(field_start, static_cast<std::size_t>(end - field_start));
    keeping = false;
  };
  std::size_t pos = 0;
  while (pos < block.size()) {
    const std::size_t newline = block.find('\n', pos);
    const bool terminated = newline != std::string_view::npos;
    const std::size_t line_end = terminated ? newline : block.size();
    std::string_view line = block.substr(pos, line_end - pos);
    const std::size_t next = terminated ? newline + 1 : block.size();
    if (line.empty() || line == "\r") break;
    if (is_blank(line.front())) {
      // A continuation with nothing to continue: the parser finds no header
      // block at all.
      if (first_line) return {};
      pos = next;
      continue;
    }
    close_field(block.data() + pos);
    std::string_view name;
    const auto start = value_start(line, name);
    if (!start || name.empty()) {
      // Bytes that open with a line that is no field have no header block.
      if (first_line) return {};
      // Elsewhere such a line, and the lines folded onto it, are passed
      // over, as IMAP servers do when they answer for header fields: the
      // fields after it still count.
      pos = next;
      while (pos < block.size() && is_blank(block[pos])) {
        const std::size_t end = block.find('\n', pos);
        pos = end == std::string_view::npos ? block.size() : end + 1;
      }
      continue;
    }
    first_line = false;
    if (!is_content_field(name)) {
      fields.push_back({name, {}});
      field_start = line.data() + *start;
      keeping = true;
    }
    pos = next;
  }
  close_field(block.data() + pos);
  return fields;
}

namespace {

// What unfold_header_value gives, as a view into `raw`, when the value has
// no line break to take out but the one that ends it: the usual value, on
// one line.
std::optional<std::string_view> unfolded_view(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') {
      raw = raw.substr(0, i);
      break;
    }
    if (raw[i] == '\r' || raw[i] == '\n') return std::nullopt;
  }
  const auto first = raw.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::string_view();
  return raw.substr(first, raw.find_last_not_of(" \t") - first + 1);
}

std::optional<std::int64_t> simple_header_date(std::string_view text);

}  // namespace

std::string unfold_header_value(std::string_view raw) {
  if (const auto view = unfolded_view(raw)) return std::string(*view);
  if (const auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  const auto first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(" \t");
  out.erase(last + 1);
  out.erase(0, first);
  return out;
}

namespace {

// Values in these forms are by far the most common in a list, and GMime's
// parsers build objects for each of them; the forms below are read here to
// the same results, and anything else goes to GMime.

bool is_plain_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

enum class AddrSpec { odd, plain, punycode };

// local@domain of letters, digits and a few marks; no dot at either end of
// a part, none doubled. A domain with a punycode label (xn--) is told
// apart: GMime turns it back into Unicode.
AddrSpec simple_addr_spec(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos) return AddrSpec::odd;
  const auto dotted = [](std::string_view part, std::string_view marks) {
    if (part.empty() || part.front() == '.' || part.back() == '.') return false;
    char previous = 0;
    for (const char c : part) {
      if (!is_alnum(c) && c != '.' && marks.find(c) == std::string_view::npos) return false;
      if (c == '.' && previous == '.') return false;
      previous = c;
    }
    return true;
  };
  const std::string_view domain = text.substr(at + 1);
  if (!dotted(text.substr(0, at), "_+-") || !dotted(domain, "-")) return AddrSpec::odd;
  for (std::size_t i = 0; i + 3 < domain.size(); ++i) {
    if ((i == 0 || domain[i - 1] == '.') && (domain[i] == 'x' || domain[i] == 'X') &&
        (domain[i + 1] == 'n' || domain[i + 1] == 'N') && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return AddrSpec::punycode;
    }
  }
  return AddrSpec::plain;
}

bool is_simple_addr_spec(std::string_view text) { return simple_addr_spec(text) == AddrSpec::plain; }

// The domain as GMime gives it in an address, remembered for the last few
// domains: a list names the same few again and again. Nothing when GMime
// finds no address in "x@domain".
std::optional<std::string> domain_as_gmime_reads_it(std::string_view domain) {
  struct Remembered {
    std::string domain;
    std::optional<std::string> read;
  };
  thread_local std::vector<Remembered> remembered;
  thread_local std::size_t next_slot = 0;
  for (const Remembered& entry : remembered) {
    if (entry.domain == domain) return entry.read;
  }
  std::optional<std::string> read;
  const std::string one = "x@" + std::string(domain);
  mime::ensure_gmime();
  auto list = mime::adopt(internet_address_list_parse(nullptr, one.c_str()));
  if (list && internet_address_list_length(list.get()) == 1) {
    InternetAddress* entry = internet_address_list_get_address(list.get(), 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(entry)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry));
      const std::string_view text = addr != nullptr ? std::string_view(addr) : std::string_view();
      if (text.starts_with("x@") && text.size() > 2) read = text_from_bytes(text.substr(2));
    }
  }
  constexpr std::size_t slots = 32;
  if (remembered.size() < slots) {
    remembered.push_back({std::string(domain), read});
  } else {
    remembered[next_slot] = {std::string(domain), read};
    next_slot = (next_slot + 1) % slots;
  }
  return read;
}

// The address of an entry: the addr-spec itself, or with its punycode
// domain read as GMime reads it.
std::optional<std::string> simple_address(std::string_view text) {
  switch (simple_addr_spec(text)) {
    case AddrSpec::plain:
      return std::string(text);
    case AddrSpec::punycode: {
      const auto at = text.find('@');
      const auto domain = domain_as_gmime_reads_it(text.substr(at + 1));
      if (!domain) return std::nullopt;
      std::string out(text.substr(0, at + 1));
      out += *domain;
      return out;
    }
    case AddrSpec::odd:
      break;
  }
  return std::nullopt;
}

// =?charset?Q-or-B?text?= with nothing odd in its parts.
bool is_simple_encoded_word(std::string_view word) {
  if (word.size() < 8 || !word.starts_with("=?") || !word.ends_with("?=")) return false;
  const std::string_view inner = word.substr(2, word.size() - 4);
  const auto first = inner.find('?');
  if (first == std::string_view::npos || first == 0 || first + 2 >= inner.size() || inner[first + 2] != '?') {
    return false;
  }
  const char encoding = inner[first + 1];
  if (encoding != 'q' && encoding != 'Q' && encoding != 'b' && encoding != 'B') return false;
  for (const char c : inner.substr(0, first)) {
    if (!is_alnum(c) && c != '-' && c != '_') return false;
  }
  const std::string_view text = inner.substr(first + 3);
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_alnum(c) && c != '=' && c != '_' && c != '+' && c != '/' && c != '-' && c != '.') return false;
  }
  return true;
}

enum class Phrase { odd, plain, encoded };

// Words split by single spaces, each of letters and digits or an encoded
// word.
Phrase simple_phrase(std::string_view text) {
  if (text.empty()) return Phrase::odd;
  Phrase kind = Phrase::plain;
  std::size_t pos = 0;
  while (true) {
    const auto space = text.find(' ', pos);
    const std::string_view word = text.substr(pos, space == std::string_view::npos ? space : space - pos);
    if (word.empty()) return Phrase::odd;
    bool plain = true;
    for (const char c : word) plain = plain && is_alnum(c);
    if (!plain) {
      if (!is_simple_encoded_word(word)) return Phrase::odd;
      kind = Phrase::encoded;
    }
    if (space == std::string_view::npos) return kind;
    pos = space + 1;
  }
}

// The content of a quoted display name: printable text without quotes,
// backslashes, encoded words, doubled blanks or blanks at either end.
bool is_simple_quoted(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  if (text.find("=?") != std::string_view::npos || text.find("  ") != std::string_view::npos) return false;
  for (const char c : text) {
    if (c == '"' || c == '\\') return false;
  }
  return true;
}

void skip_spaces(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
}

std::optional<std::vector<ParsedAddress>> simple_addresses(std::string_view value) {
  if (!is_plain_ascii(value)) return std::nullopt;
  std::vector<ParsedAddress> out;
  std::size_t pos = 0;
  while (true) {
    skip_spaces(value, pos);
    ParsedAddress entry;
    if (pos < value.size() && value[pos] == '"') {
      const auto close = value.find('"', pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view name = value.substr(pos + 1, close - pos - 1);
      if (!is_simple_quoted(name)) return std::nullopt;
      entry.name = std::string(name);
      pos = close + 1;
      skip_spaces(value, pos);
      if (pos >= value.size() || value[pos] != '<') return std::nullopt;
    } else {
      const auto stop = value.find_first_of("<,", pos);
      const std::size_t end = stop == std::string_view::npos ? value.size() : stop;
      std::string_view text = value.substr(pos, end - pos);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (end < value.size() && value[end] == '<') {
        const Phrase kind = simple_phrase(text);
        if (kind == Phrase::odd) return std::nullopt;
        if (kind == Phrase::plain) {
          entry.name = std::string(text);
        } else {
          std::string phrase(text);
          if (auto mended = mime::mend_encoded_words(phrase)) phrase = std::move(*mended);
          mime::ensure_gmime();
          char* decoded = g_mime_utils_header_decode_phrase(nullptr, phrase.c_str());
          // GMime strips a decoded name, and one left empty is no name.
          if (decoded != nullptr) g_strstrip(decoded);
          std::string name = text_from_bytes(mime::take_gchar(decoded));
          if (!name.empty()) entry.name = std::move(name);
        }
      } else {
        entry.address = simple_address(text);
        if (!entry.address) return std::nullopt;
      }
      pos = end;
    }
    if (!entry.address) {
      const auto close = value.find('>', pos);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view addr = value.substr(pos + 1, close - pos - 1);
      entry.address = simple_address(addr);
      if (!entry.address) return std::nullopt;
      pos = close + 1;
      skip_spaces(value, pos);
    }
    out.push_back(std::move(entry));
    if (pos == value.size()) return out;
    if (value[pos] != ',') return std::nullopt;
    ++pos;
    skip_spaces(value, pos);
    if (pos == value.size()) return std::nullopt;
  }
}

// Message ids of the usual form, <local@domain>, split by blanks.
std::optional<std::vector<std::string>> simple_message_ids(std::string_view value) {
  if (!is_plain_ascii(value)) return std::nullopt;
  std::vector<std::string> ids;
  std::size_t pos = 0;
  while (true) {
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    if (pos == value.size()) break;
    if (value[pos] != '<') return std::nullopt;
    const auto close = value.find('>', pos);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view id = value.substr(pos + 1, close - pos - 1);
    if (!is_simple_addr_spec(id)) return std::nullopt;
    ids.emplace_back(id);
    pos = close + 1;
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

}  // namespace

std::string decode_header_text(const std::string& value) {
  if (is_plain_ascii(value) && value.find("=?") == std::string::npos) return value;
  return decode_header_text_by_gmime(value);
}

std::string decode_header_text(std::string&& value) {
  if (is_plain_ascii(value) && value.find("=?") == std::string::npos) return std::move(value);
  return decode_header_text_by_gmime(value);
}

std::vector<ParsedAddress> decode_addresses(const std::string& value) {
  if (auto simple = simple_addresses(value)) return std::move(*simple);
  return decode_addresses_by_gmime(value);
}

MessageIdsValue decode_message_ids(const std::string& value) {
  if (auto simple = simple_message_ids(value)) return std::move(*simple);
  return decode_message_ids_by_gmime(value);
}

std::vector<ParsedAddress> decode_field_addresses(std::string_view raw) {
  if (const auto view = unfolded_view(raw)) {
    if (auto simple = simple_addresses(*view)) return std::move(*simple);
  }
  return decode_addresses(unfold_header_value(raw));
}

std::optional<std::int64_t> decode_field_date(std::string_view raw) {
  if (const auto view = unfolded_view(raw)) {
    if (const auto seconds = simple_header_date(*view)) return seconds;
  }
  return decode_header_date(unfold_header_value(raw));
}

MessageIdsValue decode_field_message_ids(std::string_view raw) {
  if (const auto view = unfolded_view(raw)) {
    if (auto simple = simple_message_ids(*view)) return std::move(*simple);
  }
  return decode_message_ids(unfold_header_value(raw));
}

std::string decode_header_text_by_gmime(const std::string& value) {
  mime::ensure_gmime();
  const auto mended = mime::mend_encoded_words(value);
  const char* text = mended ? mended->c_str() : value.c_str();
  return text_from_bytes(mime::take_gchar(g_mime_utils_header_decode_text(nullptr, text)));
}

std::vector<ParsedAddress> decode_addresses_by_gmime(const std::string& value) {
  std::vector<ParsedAddress> out;
  mime::ensure_gmime();
  const auto mended = mime::mend_encoded_words(value);
  const std::string& text = mended ? *mended : value;
  auto list = mime::adopt(internet_address_list_parse(nullptr, text.c_str()));
  if (list) collect_addresses(list.get(), out, 0);
  if (out.empty()) {
    // A sender with the null path, "MAILER-DAEMON <>", which GMime does not
    // take: the name read as GMime reads names, with no address.
    std::string_view rest = text;
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest.size() > 2 && rest.ends_with("<>")) {
      rest.remove_suffix(2);
      const std::string stand_in = std::string(rest) + "<null@path.invalid>";
      auto named = mime::adopt(internet_address_list_parse(nullptr, stand_in.c_str()));
      if (named) collect_addresses(named.get(), out, 0);
      if (out.size() != 1 || !out.front().name) return {};
      out.front().address.reset();
    }
  }
  return out;
}

MessageIdsValue decode_message_ids_by_gmime(const std::string& value) {
  mime::ensure_gmime();
  std::vector<std::string> ids;
  if (GMimeReferences* references = g_mime_references_parse(nullptr, value.c_str())) {
    const int count = g_mime_references_length(references);
    for (int i = 0; i < count; ++i) ids.push_back(text_from_bytes(g_mime_references_get_message_id(references, i)));
    g_mime_references_free(references);
  }
  if (!ids.empty()) return ids;
  return decode_header_text_by_gmime(value);
}

namespace {

// A date in the form senders write today, "Tue, 20 Jan 2026 07:57:04 +0000"
// (the weekday may be left out), with every part in range; the seconds since
// the epoch, or nothing for any other form or value.
std::optional<std::int64_t> simple_header_date(std::string_view text) {
  static constexpr std::string_view weekdays[] = {"Mon, ", "Tue, ", "Wed, ", "Thu, ", "Fri, ", "Sat, ", "Sun, "};
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (const std::string_view weekday : weekdays) {
    if (text.starts_with(weekday)) {
      text.remove_prefix(weekday.size());
      break;
    }
  }
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t pos = 0;
  const auto number = [&](std::size_t digits) {
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[pos + i] - '0');
    pos += digits;
    return value;
  };
  // One shape per length of the day: '9' stands for a digit, 'm' for a
  // letter of the month, '+' for the zone's sign.
  constexpr std::string_view two_digit_day = "99 mmm 9999 99:99:99 +9999";
  const std::string_view shape = text.size() == two_digit_day.size() ? two_digit_day : two_digit_day.substr(1);
  if (text.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool fits = shape[i] == '9'   ? digit(c)
                      : shape[i] == 'm' ? true
                      : shape[i] == '+' ? c == '+' || c == '-'
                                        : c == shape[i];
    if (!fits) return std::nullopt;
  }
  const std::size_t day_digits = shape.size() == two_digit_day.size() ? 2 : 1;
  const int day_number = number(day_digits);
  ++pos;
  unsigned month_number = 0;
  for (unsigned m = 0; m < 12; ++m) {
    if (text.substr(pos, 3) == months[m]) month_number = m + 1;
  }
  if (month_number == 0) return std::nullopt;
  pos += 4;
  const int year_number = number(4);
  ++pos;
  const int hours = number(2);
  ++pos;
  const int minutes = number(2);
  ++pos;
  const int seconds = number(2);
  ++pos;
  const int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  const int zone_hours = number(2);
  const int zone_minutes = number(2);
  if (year_number < 1970 || hours > 23 || minutes > 59 || seconds > 59 || zone_hours > 14 || zone_minutes > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year{year_number}, month{month_number}, day{static_cast<unsigned>(day_number)}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t local =
      sys_days{date}.time_since_epoch().count() * 86'400LL + hours * 3600LL + minutes * 60LL + seconds;
  return local - sign * (zone_hours * 3600LL + zone_minutes * 60LL);
}

}  // namespace

std::optional<std::int64_t> decode_header_date(const std::string& value) {
  if (const auto seconds = simple_header_date(value)) return seconds;
  return decode_header_date_by_gmime(value);
}

std::optional<std::int64_t> decode_header_date_by_gmime(const std::string& value) {
  mime::ensure_gmime();
  GDateTime* date = g_mime_utils_header_decode_date(value.c_str());
  if (date == nullptr) return std::nullopt;
  const std::int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

}  // namespace tw
