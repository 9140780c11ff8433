#include "mime/header_block.hpp"


#include "imap/text.hpp"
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

}  // namespace

std::vector<HeaderField> read_header_block(std::string_view block) {
  std::vector<HeaderField> fields;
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
      if (first_line && (starts_with(line, "From ") || starts_with(line, ">From "))) {
        pos = next;
        continue;
      }
      // A line that is no header field ends the block: the message's body
      // begins there, as when a message lacks the empty line after its
      // header. Bytes that open with such a line have no header block.
      if (first_line) return {};
      break;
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

std::string unfold_header_value(std::string_view raw) {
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

std::string decode_header_text(const std::string& value) {
  mime::ensure_gmime();
  return text_from_bytes(mime::take_gchar(g_mime_utils_header_decode_text(nullptr, value.c_str())));
}

std::vector<ParsedAddress> decode_addresses(const std::string& value) {
  std::vector<ParsedAddress> out;
  mime::ensure_gmime();
  auto list = mime::adopt(internet_address_list_parse(nullptr, value.c_str()));
  if (list) collect_addresses(list.get(), out, 0);
  return out;
}

MessageIdsValue decode_message_ids(const std::string& value) {
  mime::ensure_gmime();
  std::vector<std::string> ids;
  if (GMimeReferences* references = g_mime_references_parse(nullptr, value.c_str())) {
    const int count = g_mime_references_length(references);
    for (int i = 0; i < count; ++i) ids.push_back(text_from_bytes(g_mime_references_get_message_id(references, i)));
    g_mime_references_free(references);
  }
  if (!ids.empty()) return ids;
  return decode_header_text(value);
}

std::optional<std::int64_t> decode_header_date(const std::string& value) {
  mime::ensure_gmime();
  GDateTime* date = g_mime_utils_header_decode_date(value.c_str());
  if (date == nullptr) return std::nullopt;
  const std::int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

}  // namespace tw
