#include "mime/outgoing_message.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "contacts/address_text.hpp"
#include "imap/text.hpp"
#include "mime/ascii_domain.hpp"
#include "mime/gmime.hpp"
#include "mime/message_fields.hpp"
#include "records/unicode.hpp"
#include "store/random_id.hpp"

namespace tw {

using mime::GObjectPtr;

namespace {

// Why a header value cannot be written: a CR, LF or NUL in it would end the
// header early and let the rest pass as headers of its own.
std::optional<std::string> line_break_in(std::string_view header, std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return std::nullopt;
  return "header " + std::string(header) + " would contain a line break";
}

std::string hyphenated_uuid() {
  const std::string simple = uuid_simple();
  return simple.substr(0, 8) + "-" + simple.substr(8, 4) + "-" + simple.substr(12, 4) + "-" + simple.substr(16, 4) +
         "-" + simple.substr(20);
}

// The text after the last "@"; the whole text without one. An international
// domain is written in A-labels, as GMime writes it in From, so that the id
// is ASCII as every header of a message to be sent must be.
std::string message_id_domain(std::string_view address) {
  const std::size_t at = address.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? address : address.substr(at + 1);
  auto ascii = ascii_domain(domain);
  return ascii ? std::move(*ascii) : std::string(domain);
}

struct Mailbox {
  std::optional<std::string> name;
  std::string address;
};

std::vector<Mailbox> address_list(const std::vector<std::string>& entries) {
  std::vector<Mailbox> out;
  for (const auto& entry : entries) {
    for (const auto& piece : parse_address_list(entry)) {
      out.push_back({extract_display_name(piece), extract_address(piece)});
    }
  }
  return out;
}

// Header lines are folded to this width where they can be.
constexpr std::size_t FOLD_WIDTH = 78;

// Readers decode whatever looks like an encoded word, and many do so even
// inside other text or quotes; "=?" is where every such word starts. A text
// that holds it is written as encoded words of its own, so that it reads
// back as it was typed and not as what the words it holds stand for.
bool could_read_as_encoded(std::string_view text) { return text.find("=?") != std::string_view::npos; }

// The text as UTF-8 encoded words in the Q encoding, each holding whole
// characters only (a byte that starts none counts as one): the first at most
// `first_size` characters long, the others at most 75, the longest an
// encoded word may be. Q, not base64: GMime reads adjacent base64 words as
// one stream and drops what follows a word that ends in padding, and the
// padding cannot be avoided without cutting characters apart.
std::vector<std::string> encoded_words(std::string_view text, std::size_t first_size) {
  static constexpr std::string_view open = "=?UTF-8?Q?";
  static constexpr std::string_view close = "?=";
  static constexpr std::size_t max_word = 75;
  // Bytes written as they are: those RFC 2047 allows in a word in a phrase,
  // which serve in an unstructured text too.
  const auto plain = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
           c == '+' || c == '-' || c == '/';
  };
  std::vector<std::string> words;
  std::string word(open);
  std::size_t size = std::min(first_size, max_word);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    next_char(text, pos);
    std::string encoded;
    for (const char byte : text.substr(start, pos - start)) {
      const auto c = static_cast<unsigned char>(byte);
      if (plain(c)) {
        encoded += byte;
      } else if (c == ' ') {
        encoded += '_';
      } else {
        static constexpr char hex[] = "0123456789ABCDEF";
        encoded += '=';
        encoded += hex[c >> 4];
        encoded += hex[c & 0x0F];
      }
    }
    if (word.size() > open.size() && word.size() + encoded.size() + close.size() > size) {
      words.push_back(word.append(close));
      word = open;
      size = max_word;
    }
    word += encoded;
  }
  if (word.size() > open.size()) words.push_back(word.append(close));
  return words;
}

// Whether a value as GMime encoded it holds an encoded word longer than the
// 75 characters RFC 2047 allows. GMime cuts a run of text without blanks
// into words only after a count of characters of its own: sixteen CJK
// characters already make a base64 word of 76 characters, forty a word of
// 168 and one of 16, and readers may show such a word as it stands. Meant
// for texts without "=?", so that every "=?" in the value is in one of
// GMime's words; a word runs to the next blank or line end.
bool holds_overlong_word(std::string_view encoded) {
  static constexpr std::size_t max_word = 75;
  static constexpr std::string_view blanks = " \t\r\n";
  std::size_t start = encoded.find_first_not_of(blanks);
  while (start != std::string_view::npos) {
    const std::size_t end = std::min(encoded.find_first_of(blanks, start), encoded.size());
    const std::string_view token = encoded.substr(start, end - start);
    if (token.size() > max_word && token.find("=?") != std::string_view::npos) return true;
    start = encoded.find_first_not_of(blanks, end);
  }
  return false;
}

// A display name as UTF-8 encoded words, the first of which fits on the
// line after "From: ". GMime writes a name of encoded words as it is and
// folds it between the words.
std::string encoded_name(std::string_view name) {
  std::string words;
  for (const auto& word : encoded_words(name, FOLD_WIDTH - 6)) {
    if (!words.empty()) words += ' ';
    words += word;
  }
  return words;
}

// Builds the message; a refusal is the writer's error text.
class Writer {
 public:
  Writer() : message_(g_mime_message_new(FALSE)) {}

  GMimeObject* object() { return GMIME_OBJECT(message_.get()); }

  void header(std::string_view name, std::string_view value) {
    if (check(name, value)) {
      const std::string n(name);
      const std::string v(value);
      g_mime_object_append_header(object(), n.c_str(), v.c_str(), "utf-8");
      // GMime writes an empty value without its line end, which would join
      // the next header onto this line.
      if (v.empty()) {
        GMimeHeaderList* headers = g_mime_object_get_header_list(object());
        g_mime_header_set_raw_value(g_mime_header_list_get_header(headers, n.c_str()), " \n");
      }
    }
  }

  // An unstructured text (the subject): as GMime writes it, unless it
  // could be read as encoded words or GMime would write a word too long;
  // then as encoded words folded between them.
  void text(std::string_view name, std::string_view value) {
    if (!check(name, value)) return;
    header(name, value);
    if (!could_read_as_encoded(value) && !holds_overlong_word(raw_value(name))) return;
    Folded folded(name);
    for (const auto& word : encoded_words(value, FOLD_WIDTH - folded.line - 1)) folded.add(word);
    set_raw(name, std::move(folded.text));
  }

  // In-Reply-To and References: each id in angle brackets as given, joined
  // by blanks and folded only between ids. GMime's own writer reparses the
  // ids and drops one that is not in the msg-id grammar (no "@", two dots
  // in a row, a comment) together with every id after it; received
  // messages carry such ids, and a reply must name them as they are.
  void message_ids(std::string_view name, const std::vector<std::string>& ids) {
    std::string value;
    Folded folded(name);
    for (const auto& id : ids) {
      if (!check(name, id)) return;
      const std::string token = "<" + id + ">";
      if (!value.empty()) value += ' ';
      value += token;
      folded.add(token);
    }
    if (value.empty()) return;
    append_raw(name, value, folded.text);
  }

  // Address headers go through GMime's address list, which quotes names and
  // encodes what is not ASCII. A list without addresses is an empty header.
  void addresses(std::string_view name, GMimeAddressType type, const std::vector<Mailbox>& mailboxes) {
    if (mailboxes.empty()) {
      header(name, "");
      return;
    }
    InternetAddressList* list = g_mime_message_get_addresses(message_.get(), type);
    for (const auto& mailbox : mailboxes) {
      if (!check(name, mailbox.address) || (mailbox.name && !check(name, *mailbox.name))) return;
      // A name that could be read as encoded words, or that GMime would
      // write with a word too long, is given as encoded words of our own.
      // GMime encodes a mailbox's name as it encodes a phrase in the
      // charset it finds best.
      std::optional<std::string> display_name = mailbox.name;
      if (display_name && (could_read_as_encoded(*display_name) ||
                           holds_overlong_word(mime::take_gchar(
                               g_mime_utils_header_encode_phrase(nullptr, display_name->c_str(), nullptr))))) {
        display_name = encoded_name(*display_name);
      }
      GObjectPtr<InternetAddress> address(
          internet_address_mailbox_new(display_name ? display_name->c_str() : nullptr, mailbox.address.c_str()));
      internet_address_list_add(list, address.get());
    }
  }

  bool check(std::string_view name, std::string_view value) {
    if (error_) return false;
    error_ = line_break_in(name, value);
    return !error_;
  }

  const std::optional<std::string>& error() const { return error_; }

  GMimeMessage* message() { return message_.get(); }

 private:
  // A header value as tokens joined by blanks, folded between tokens where
  // the line would pass FOLD_WIDTH.
  struct Folded {
    explicit Folded(std::string_view name) : line(name.size() + 1) {}
    void add(std::string_view token) {
      if (!text.empty() && line + 1 + token.size() > FOLD_WIDTH) {
        text += "\n ";
        line = 1;
      } else {
        text += ' ';
        line += 1;
      }
      text += token;
      line += token.size();
    }
    std::string text;
    std::size_t line;  // characters on the last line so far
  };

  // The header with `value` as GMime's value and `folded` as the bytes
  // written: GMime's own writer does not reformat a raw value.
  void append_raw(std::string_view name, std::string_view value, std::string folded) {
    const std::string n(name);
    const std::string v(value);
    g_mime_object_append_header(object(), n.c_str(), v.c_str(), "utf-8");
    set_raw(name, std::move(folded));
  }

  GMimeHeader* find_header(std::string_view name) {
    const std::string n(name);
    return g_mime_header_list_get_header(g_mime_object_get_header_list(object()), n.c_str());
  }

  // The bytes GMime would write for a header, folded, after its name.
  std::string_view raw_value(std::string_view name) {
    const char* raw = g_mime_header_get_raw_value(find_header(name));
    return raw == nullptr ? std::string_view() : std::string_view(raw);
  }

  void set_raw(std::string_view name, std::string folded) {
    folded += '\n';
    g_mime_header_set_raw_value(find_header(name), folded.c_str());
  }

  GObjectPtr<GMimeMessage> message_;
  std::optional<std::string> error_;
};

GMimeDataWrapper* wrap_bytes(std::string_view bytes) {
  auto stream = mime::memory_stream(bytes);
  return g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT);
}

// A UTF-8 text part in whichever 7-bit transfer encoding suits its content.
GObjectPtr<GMimeObject> text_part(const char* subtype, std::string_view body) {
  GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
  GObjectPtr<GMimeObject> object(GMIME_OBJECT(part));
  GObjectPtr<GMimeDataWrapper> content(wrap_bytes(body));
  g_mime_part_set_content(GMIME_PART(part), content.get());
  g_mime_object_set_content_type_parameter(object.get(), "charset", "utf-8");
  g_mime_part_set_content_encoding(GMIME_PART(part),
                                   g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
  return object;
}

// Only the media type of the given content type is kept. An attachment must
// not pass as a message or a multipart of its own, in any letter case: its
// Base64 body would make such a part invalid, and readers would take the
// attachment's bytes for the message's own structure.
std::pair<std::string, std::string> attachment_media_type(std::string_view content_type) {
  if (starts_with_ignoring_case(content_type, "message/") || starts_with_ignoring_case(content_type, "multipart/")) {
    return {"application", "octet-stream"};
  }
  const std::string text(content_type);
  GObjectPtr<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, text.c_str()));
  const char* type = parsed ? g_mime_content_type_get_media_type(parsed.get()) : nullptr;
  const char* subtype = parsed ? g_mime_content_type_get_media_subtype(parsed.get()) : nullptr;
  if (type == nullptr || subtype == nullptr || *type == '\0' || *subtype == '\0') {
    return {"application", "octet-stream"};
  }
  return {type, subtype};
}

// A text attachment names the charset of its bytes, or receivers read it as
// US-ASCII: UTF-8 when the bytes are valid UTF-8; nothing can be said of
// other bytes.
void name_text_charset(GMimeObject* part, std::string_view type, std::string_view data) {
  if (type.size() == 4 && starts_with_ignoring_case(type, "text") && is_valid_utf8(data)) g_mime_object_set_content_type_parameter(part, "charset", "utf-8");
}

GObjectPtr<GMimeObject> attachment_part(Writer& writer, const AttachmentData& attachment) {
  const std::string filename = clean_header_text(attachment.filename);
  if (!writer.check("Content-Type", attachment.contentType) || !writer.check("Content-Disposition", filename)) {
    return nullptr;
  }
  const auto [type, subtype] = attachment_media_type(attachment.contentType);
  GMimePart* part = g_mime_part_new_with_type(type.c_str(), subtype.c_str());
  GObjectPtr<GMimeObject> object(GMIME_OBJECT(part));
  name_text_charset(object.get(), type, attachment.data);
  g_mime_object_set_disposition(object.get(), GMIME_DISPOSITION_ATTACHMENT);
  g_mime_object_set_content_disposition_parameter(object.get(), "filename", filename.c_str());
  GObjectPtr<GMimeDataWrapper> content(wrap_bytes(attachment.data));
  g_mime_part_set_content(part, content.get());
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return object;
}

// What leaves the writer is 7-bit with lines of at most 998 bytes; a header
// GMime could not fold (one very long id) is refused rather than sent broken.
// The UTF-8 form lets the top-level header hold UTF-8; the parts stay 7-bit,
// as their transfer encodings say.
std::optional<std::string> wire_problem(std::string_view bytes, HeaderForm header_form) {
  std::size_t eight_bit_end = 0;
  if (header_form == HeaderForm::utf8) {
    const std::size_t blank_line = bytes.find("\r\n\r\n");
    eight_bit_end = blank_line == std::string_view::npos ? bytes.size() : blank_line;
    if (!is_valid_utf8(bytes.substr(0, eight_bit_end))) return "the message header is not UTF-8";
  }
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0 || (c >= 0x80 && i >= eight_bit_end)) return "the message is not 7-bit";
    if (c == '\n') {
      if (i - line_start > 999) return "a line is longer than 998 bytes";
      line_start = i + 1;
    }
  }
  if (bytes.size() - line_start > 998) return "a line is longer than 998 bytes";
  return std::nullopt;
}

Result<std::string> write_message(GMimeObject* object, HeaderForm header_form) {
  auto options = mime::crlf_format_options();
  auto stream = mime::memory_stream();
  if (g_mime_object_write_to_stream(object, options.get(), stream.get()) < 0) {
    return command_error_new(ErrorCode::unknown, "the message could not be written");
  }
  std::string out = mime::stream_bytes(stream.get());
  if (auto problem = wire_problem(out, header_form)) {
    return command_error_new(ErrorCode::unknown, std::move(*problem));
  }
  return out;
}

}  // namespace

OutgoingEnvironment default_outgoing_environment() {
  return {[] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
          },
          hyphenated_uuid};
}

std::string format_rfc5322_date(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 7> day_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const sys_seconds time{seconds{unix_seconds}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  const weekday wd{day};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %u %s %04d %02d:%02d:%02d +0000", day_names[wd.c_encoding()],
                static_cast<unsigned>(date.day()), month_names[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return buffer;
}

std::string_view mime_type_for_extension(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"7z", "application/x-7z-compressed"},
      {"gz", "application/gzip"},
      {"tgz", "application/gzip"},
      {"zip", "application/zip"},
      {"pdf", "application/pdf"},
      {"json", "application/json"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"csv", "text/csv"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ics", "text/calendar"},
      {"vcf", "text/vcard"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
  };
  const std::size_t dot = file_name.rfind('.');
  std::string key(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [extension, type] : table) {
    if (extension == key) return type;
  }
  return "application/octet-stream";
}

Result<std::string> build_message(const Draft& draft, const Identity& identity,
                                  const std::vector<AttachmentData>& attachments, bool include_bcc,
                                  HeaderForm header_form, const OutgoingEnvironment& environment) {
  mime::ensure_gmime();
  const std::string domain = message_id_domain(identity.address);
  std::string html;
  html.reserve(OUTGOING_HTML_PREFIX.size() + draft.html.size() + OUTGOING_HTML_SUFFIX.size());
  html.append(OUTGOING_HTML_PREFIX).append(draft.html).append(OUTGOING_HTML_SUFFIX);

  Writer writer;
  // A name that only repeats the address is no name.
  const bool named = !identity.name.empty() && !(identity.name.size() == identity.address.size() &&
                                                 starts_with_ignoring_case(identity.name, identity.address));
  std::vector<Mailbox> from{{named ? std::optional(identity.name) : std::nullopt, identity.address}};
  writer.addresses("From", GMIME_ADDRESS_TYPE_FROM, from);
  writer.text("Subject", clean_header_text(draft.subject));
  writer.header("Message-ID", "<" + environment.new_uuid() + "@" + domain + ">");
  writer.header("Date", format_rfc5322_date(environment.unix_seconds_now()));
  if (!draft.to.empty()) writer.addresses("To", GMIME_ADDRESS_TYPE_TO, address_list(draft.to));
  if (!draft.cc.empty()) writer.addresses("Cc", GMIME_ADDRESS_TYPE_CC, address_list(draft.cc));
  if (include_bcc && !draft.bcc.empty()) writer.addresses("Bcc", GMIME_ADDRESS_TYPE_BCC, address_list(draft.bcc));
  if (draft.inReplyTo) {
    std::string id = normalize_message_id(*draft.inReplyTo);
    if (!id.empty()) writer.message_ids("In-Reply-To", {std::move(id)});
  }
  if (draft.references) {
    std::vector<std::string> ids;
    for (const auto& reference : *draft.references) {
      std::string id = normalize_message_id(reference);
      if (!id.empty()) ids.push_back(std::move(id));
    }
    writer.message_ids("References", ids);
  }

  GObjectPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
  g_mime_multipart_add(alternative.get(), text_part("plain", draft.text.value_or("")).get());
  g_mime_multipart_add(alternative.get(), text_part("html", html).get());

  GObjectPtr<GMimeMultipart> mixed;
  if (!attachments.empty()) {
    mixed.reset(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(alternative.get()));
    for (const auto& attachment : attachments) {
      auto part = attachment_part(writer, attachment);
      if (!part) break;
      g_mime_multipart_add(mixed.get(), part.get());
    }
  }
  if (writer.error()) return command_error_new(ErrorCode::unknown, *writer.error());
  g_mime_message_set_mime_part(writer.message(),
                               mixed ? GMIME_OBJECT(mixed.get()) : GMIME_OBJECT(alternative.get()));
  return write_message(writer.object(), header_form);
}

}  // namespace tw
