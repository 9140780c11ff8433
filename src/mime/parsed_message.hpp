#pragma once
// A received message as the rest of the program sees it: the top-level
// headers, the leaf parts with their decoded contents, and three lists into
// those parts (the HTML view, the plain-text view and the attachments).
// parse_message is the one way raw message bytes reach the MIME parser.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "records/error.hpp"

namespace tw {

// One entry of an address header; groups are already flattened.
struct ParsedAddress {
  std::optional<std::string> name;
  std::optional<std::string> address;

  bool operator==(const ParsedAddress&) const = default;
};

// In-Reply-To or References as read: nothing, one text the parser found no
// message id in, or the message ids it found (without angle brackets).
using MessageIdsValue = std::variant<std::monostate, std::string, std::vector<std::string>>;

enum class BodyKind : std::uint8_t {
  text,           // text/* other than HTML, decoded to UTF-8
  html,           // text/html, decoded to UTF-8
  binary,         // any other leaf
  inline_binary,  // any other leaf with an inline disposition
  message,        // an attached message (message/rfc822 and kin)
};

struct MimeParameter {
  std::string name;   // as written; looked up without regard to case
  std::string value;  // decoded (RFC 2231 and encoded words), UTF-8

  bool operator==(const MimeParameter&) const = default;
};

struct MimeContentType {
  std::string type;
  std::optional<std::string> subtype;
  std::vector<MimeParameter> parameters;

  const std::string* parameter(std::string_view name) const;
  bool operator==(const MimeContentType&) const = default;
};

struct MimeDisposition {
  std::string type;
  std::vector<MimeParameter> parameters;

  const std::string* parameter(std::string_view name) const;
  bool operator==(const MimeDisposition&) const = default;
};

struct MimePart {
  BodyKind kind = BodyKind::binary;
  // Absent when the part carries no Content-Type header.
  std::optional<MimeContentType> content_type;
  std::optional<MimeDisposition> disposition;
  // The Content-ID header as written (unfolded).
  std::optional<std::string> content_id;
  // A part of the text or HTML view: its text converted to UTF-8; an
  // attached message: its raw bytes; any other attachment (text ones too):
  // the bytes as sent, transfer encoding undone, so that saving it gives
  // the file the sender attached.
  std::string contents;
  // False when some of the content could not be decoded: a text then shows
  // a replacement mark at each such place, and the bytes of an attachment
  // are not the file the sender attached.
  bool whole = true;
};

class ParsedMessage {
 public:
  struct Header {
    std::string name;
    std::string raw_value;  // unfolded, not decoded
  };

  ParsedMessage(std::vector<Header> headers, std::vector<MimePart> parts, std::vector<std::size_t> html_body,
                std::vector<std::size_t> text_body, std::vector<std::size_t> attachments);

  // Subject, Message-ID and other plain texts: encoded words decoded, UTF-8;
  // the last occurrence of the header counts; absent when missing.
  std::optional<std::string> header_text(std::string_view name) const;
  // From, To, Cc, Bcc, Reply-To: the entries of every such header, in
  // header order (a message may carry To twice; neither list may be lost).
  std::vector<ParsedAddress> addresses(std::string_view name) const;
  // In-Reply-To, References.
  MessageIdsValue message_ids(std::string_view name) const;
  // The Date header in seconds since the Unix epoch (UTC); absent when
  // missing or unreadable.
  std::optional<std::int64_t> date() const;

  const std::vector<Header>& headers() const { return headers_; }
  const std::vector<MimePart>& parts() const { return parts_; }
  // Indexes into parts(), in message order.
  const std::vector<std::size_t>& html_body() const { return html_body_; }
  const std::vector<std::size_t>& text_body() const { return text_body_; }
  const std::vector<std::size_t>& attachments() const { return attachments_; }

  // The plain text of the i-th text-body entry: text as is, HTML rendered as
  // text; "" for any other part or a position past the list.
  std::string body_text(std::size_t i) const;

 private:
  const Header* last_header(std::string_view name) const;

  std::vector<Header> headers_;
  std::vector<MimePart> parts_;
  std::vector<std::size_t> html_body_;
  std::vector<std::size_t> text_body_;
  std::vector<std::size_t> attachments_;
};

// Parses a whole message or a bare header block. A leading mbox "From " line
// or stray line before a whole header block is passed over
// (header_block_start). A line of the header that
// is no field is passed over when fields follow it, as IMAP servers do; after
// the last field such a line begins the body of a message that lacks the
// empty line after its header; bytes without any header block are a
// plain-text body. Fails with "unknown",
// "message not readable" when the parser yields no message.
Result<ParsedMessage> parse_message(std::string_view raw);

}  // namespace tw
