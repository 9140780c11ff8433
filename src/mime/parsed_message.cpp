#include "mime/parsed_message.hpp"

#include <strings.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "imap/text.hpp"
#include "mime/body_lists.hpp"
#include "mime/gmime.hpp"
#include "mime/header_block.hpp"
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

bool is_field_line(std::string_view line) {
  std::size_t i = 0;
  // Bytes from 0x80 up may stand in a name, as the header reader of the
  // message lists takes them.
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (!((c > 0x20 && c < 0x7f && c != ':') || c >= 0x80)) break;
    ++i;
  }
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

// The message as the parser must see it to read the header fields an IMAP
// server reads. What comes before the header block (header_block_start) is
// dropped. A line in the header that is no field is passed over with its
// folded lines when a field follows it (the server skips it too), and the
// parser would otherwise end the header there. After the last field, such a
// line begins the body of a message that lacks the empty line after its
// header, as mail readers take it; bytes with no header block at all are all
// body. Absent when the parser can read the bytes as they are.
std::optional<std::string> mend_header_block(std::string_view raw) {
  const std::size_t start = header_block_start(raw);
  raw.remove_prefix(start);
  // Walks the header's lines: `visit(begin, end, field)` for each, `end`
  // past its line feed, `field` telling a field line (or one folded onto
  // it) from one that is none. Stops at the empty line, and at a first line
  // that is no field; gives where it stopped.
  const auto walk = [raw](auto&& visit) {
    std::size_t pos = 0;
    bool in_field = false;
    while (pos < raw.size()) {
      const std::size_t newline = raw.find('\n', pos);
      const std::size_t end = newline == std::string_view::npos ? raw.size() : newline + 1;
      std::string_view line = raw.substr(pos, end - pos);
      if (line.ends_with('\n')) line.remove_suffix(1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty()) break;
      const bool continuation = pos > 0 && (line.front() == ' ' || line.front() == '\t');
      if (!continuation) {
        in_field = is_field_line(line);
        if (!in_field && pos == 0) break;
      }
      visit(pos, end, in_field);
      pos = end;
    }
    return pos;
  };
  std::size_t last_field_end = 0;
  bool odd = false;
  const std::size_t header_end = walk([&](std::size_t, std::size_t end, bool field) {
    if (field) {
      last_field_end = end;
    } else {
      odd = true;
    }
  });
  const std::size_t first_end = raw.find('\n');
  const bool crlf = first_end == std::string_view::npos || (first_end > 0 && raw[first_end - 1] == '\r');
  const std::string_view empty_line = crlf ? "\r\n" : "\n";
  if (header_end == 0 && !raw.starts_with(empty_line)) {
    // No header block at all: everything is body.
    return std::string(empty_line).append(raw);
  }
  if (!odd) return start > 0 ? std::optional<std::string>(raw) : std::nullopt;
  std::string out;
  out.reserve(raw.size() + 2);
  std::size_t body = header_end;
  walk([&](std::size_t begin, std::size_t end, bool field) {
    if (begin >= last_field_end) {
      body = std::min(body, begin);
    } else if (field) {
      out.append(raw.substr(begin, end - begin));
    }
  });
  // The body begins without the empty line: the parser is given one.
  if (body < header_end) out.append(empty_line);
  out.append(raw.substr(body));
  return out;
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

const ParsedMessage::Header* ParsedMessage::last_header(std::string_view name) const {
  for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
    if (same_name(it->name, name)) return &*it;
  }
  return nullptr;
}

std::optional<std::string> ParsedMessage::header_text(std::string_view name) const {
  const Header* header = last_header(name);
  if (header == nullptr) return std::nullopt;
  return decode_header_text(header->raw_value);
}

std::vector<ParsedAddress> ParsedMessage::addresses(std::string_view name) const {
  std::vector<ParsedAddress> out;
  for (const auto& header : headers_) {
    if (!same_name(header.name, name)) continue;
    auto entries = decode_addresses(header.raw_value);
    if (out.empty()) {
      out = std::move(entries);
    } else {
      out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    }
  }
  return out;
}

MessageIdsValue ParsedMessage::message_ids(std::string_view name) const {
  const Header* header = last_header(name);
  if (header == nullptr) return std::monostate{};
  return decode_message_ids(header->raw_value);
}

std::optional<std::int64_t> ParsedMessage::date() const {
  const Header* header = last_header("Date");
  if (header == nullptr) return std::nullopt;
  return decode_header_date(header->raw_value);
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
  const std::optional<std::string> mended = mend_header_block(raw);
  if (mended) raw = *mended;
  auto stream = mime::memory_stream(raw);
  auto parser = mime::adopt(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  auto message = mime::adopt(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return unreadable;
  return mime::read_message(message.get());
}

}  // namespace tw
