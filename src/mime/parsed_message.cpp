#include "mime/parsed_message.hpp"

#include <strings.h>

#include <utility>

#include "imap/text.hpp"
#include "mime/body_lists.hpp"
#include "mime/gmime.hpp"
#include "mime/html_text.hpp"

namespace tw {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const std::string* find_parameter(const std::vector<MimeParameter>& parameters, std::string_view name) {
  for (const auto& parameter : parameters) {
    if (same_name(parameter.name, name)) return &parameter.value;
  }
  return nullptr;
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

bool is_field_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 0x7f && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

// Where the body begins in a header block that no empty line ends: at the
// first line that is neither a header field nor the continuation of one, as
// mail readers take it (the parser would drop that line and what follows).
// Bytes with no header block at all are all body. npos when the block is
// well formed. A leading mbox "From " line is left to the parser, which skips it.
std::size_t unseparated_body_start(std::string_view raw) {
  if (raw.empty()) return 0;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t end = raw.find('\n', pos);
    std::string_view line = raw.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return std::string_view::npos;
    const bool continuation = pos > 0 && (line.front() == ' ' || line.front() == '\t');
    if (!continuation && !is_field_line(line)) {
      if (pos == 0 && line.starts_with("From ")) return std::string_view::npos;
      return pos;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::string_view::npos;
}

}  // namespace

const std::string* MimeContentType::parameter(std::string_view name) const {
  return find_parameter(parameters, name);
}

const std::string* MimeDisposition::parameter(std::string_view name) const {
  return find_parameter(parameters, name);
}

ParsedMessage::ParsedMessage(std::vector<Header> headers, std::vector<MimePart> parts,
                             std::vector<std::size_t> html_body, std::vector<std::size_t> text_body,
                             std::vector<std::size_t> attachments)
    : headers_(std::move(headers)),
      parts_(std::move(parts)),
      html_body_(std::move(html_body)),
      text_body_(std::move(text_body)),
      attachments_(std::move(attachments)) {}

const ParsedMessage::Header* ParsedMessage::first_header(std::string_view name) const {
  for (const auto& header : headers_) {
    if (same_name(header.name, name)) return &header;
  }
  return nullptr;
}

const ParsedMessage::Header* ParsedMessage::last_header(std::string_view name) const {
  for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
    if (same_name(it->name, name)) return &*it;
  }
  return nullptr;
}

std::optional<std::string> ParsedMessage::header_text(std::string_view name) const {
  const Header* header = last_header(name);
  if (header == nullptr) return std::nullopt;
  mime::ensure_gmime();
  return text_from_bytes(
      mime::take_gchar(g_mime_utils_header_decode_text(nullptr, header->raw_value.c_str())));
}

std::vector<ParsedAddress> ParsedMessage::addresses(std::string_view name) const {
  std::vector<ParsedAddress> out;
  const Header* header = first_header(name);
  if (header == nullptr) return out;
  mime::ensure_gmime();
  auto list = mime::adopt(internet_address_list_parse(nullptr, header->raw_value.c_str()));
  if (list) collect_addresses(list.get(), out, 0);
  return out;
}

MessageIdsValue ParsedMessage::message_ids(std::string_view name) const {
  const Header* header = last_header(name);
  if (header == nullptr) return std::monostate{};
  mime::ensure_gmime();
  std::vector<std::string> ids;
  if (GMimeReferences* references = g_mime_references_parse(nullptr, header->raw_value.c_str())) {
    const int count = g_mime_references_length(references);
    for (int i = 0; i < count; ++i)
      ids.push_back(text_from_bytes(g_mime_references_get_message_id(references, i)));
    g_mime_references_free(references);
  }
  if (!ids.empty()) return ids;
  return text_from_bytes(
      mime::take_gchar(g_mime_utils_header_decode_text(nullptr, header->raw_value.c_str())));
}

std::optional<std::int64_t> ParsedMessage::date() const {
  const Header* header = last_header("Date");
  if (header == nullptr) return std::nullopt;
  mime::ensure_gmime();
  GDateTime* date = g_mime_utils_header_decode_date(header->raw_value.c_str());
  if (date == nullptr) return std::nullopt;
  const std::int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

std::string ParsedMessage::body_text(std::size_t i) const {
  if (i >= text_body_.size()) return {};
  const MimePart& part = parts_[text_body_[i]];
  switch (part.kind) {
    case BodyKind::text:
      return part.contents;
    case BodyKind::html:
      return html_to_text(part.contents);
    default:
      return {};
  }
}

Result<ParsedMessage> parse_message(std::string_view raw) {
  const CommandError unreadable = command_error_new(ErrorCode::unknown, "message not readable");
  if (raw.size() > mime::MAX_MESSAGE_BYTES) return unreadable;
  mime::ensure_gmime();
  std::string separated;
  if (const std::size_t body = unseparated_body_start(raw); body != std::string_view::npos) {
    const std::size_t first_end = raw.find('\n');
    const bool crlf = first_end == std::string_view::npos || (first_end > 0 && raw[first_end - 1] == '\r');
    separated.reserve(raw.size() + 2);
    separated.append(raw.substr(0, body)).append(crlf ? "\r\n" : "\n").append(raw.substr(body));
    raw = separated;
  }
  auto stream = mime::memory_stream(raw);
  auto parser = mime::adopt(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  auto message = mime::adopt(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return unreadable;
  return mime::read_message(message.get());
}

}  // namespace tw
