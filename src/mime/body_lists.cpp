#include "mime/body_lists.hpp"

#include <string>
#include <utility>
#include <vector>

#include "imap/text.hpp"
#include "mime/encoded_words.hpp"
#include "mime/gmime.hpp"

namespace tw::mime {

namespace {

bool is(const char* text, const char* expected) {
  return text != nullptr && g_ascii_strcasecmp(text, expected) == 0;
}

std::string unfold(const char* raw) {
  std::string out;
  if (raw == nullptr) return out;
  for (const char* p = raw; *p != '\0'; ++p) {
    if (*p != '\r' && *p != '\n') out.push_back(*p);
  }
  const auto first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

std::vector<ParsedMessage::Header> read_headers(GMimeObject* object) {
  std::vector<ParsedMessage::Header> out;
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  const int count = g_mime_header_list_get_count(list);
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    out.push_back({name != nullptr ? name : "", unfold(g_mime_header_get_raw_value(header))});
  }
  return out;
}

std::vector<MimeParameter> read_parameters(GMimeParamList* list) {
  std::vector<MimeParameter> out;
  if (list == nullptr) return out;
  const int count = g_mime_param_list_length(list);
  for (int i = 0; i < count; ++i) {
    GMimeParam* param = g_mime_param_list_get_parameter_at(list, i);
    const char* name = g_mime_param_get_name(param);
    const char* value = g_mime_param_get_value(param);
    out.push_back(
        {text_from_bytes(name != nullptr ? name : ""), text_from_bytes(value != nullptr ? value : "")});
  }
  return out;
}

// File names as mailers really write them (see mend_parameter): the value
// the parser gave for `parameter` is replaced by the mended reading of the
// last `header`, the one the parser took.
void mend_file_name(GMimeObject* object, const char* header, const char* parameter,
                    std::vector<MimeParameter>& parameters) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  GMimeHeader* last = nullptr;
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* candidate = g_mime_header_list_get_header_at(list, i);
    if (is(g_mime_header_get_name(candidate), header)) last = candidate;
  }
  if (last == nullptr) return;
  const auto mended = mend_parameter(unfold(g_mime_header_get_raw_value(last)), parameter);
  if (!mended) return;
  for (MimeParameter& entry : parameters) {
    if (is(entry.name.c_str(), parameter)) {
      entry.value = *mended;
      return;
    }
  }
}

// A text read piece by piece between the places where its content was
// lost, each place one replacement mark: the text is not shown as if whole.
std::string text_with_gaps(std::string_view bytes, const std::vector<std::size_t>& gaps,
                           const char* charset) {
  if (gaps.empty()) return to_utf8(bytes, charset);
  std::string out;
  std::size_t from = 0;
  for (const std::size_t gap : gaps) {
    out += to_utf8(bytes.substr(from, gap - from), charset);
    out += "\uFFFD";
    from = gap;
  }
  out += to_utf8(bytes.substr(from), charset);
  return out;
}

bool has_header(GMimeObject* object, const char* name) {
  return g_mime_header_list_contains(g_mime_object_get_header_list(object), name);
}

// "Content-Type: text" without a subtype is plain text to mail readers (RFC
// 2045 reads a type it cannot parse as text/plain); the parser makes it
// application/octet-stream, which would turn the text into a nameless
// attachment. The part is given text/plain with the parameters as written.
void read_bare_text_as_plain(GMimeObject* object) {
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), "Content-Type");
  if (header == nullptr) return;
  const std::string value = unfold(g_mime_header_get_raw_value(header));
  if (value.size() < 4 || g_ascii_strncasecmp(value.c_str(), "text", 4) != 0) return;
  const std::string_view rest = std::string_view(value).substr(4);
  const auto next = rest.find_first_not_of(" \t");
  if (next != std::string_view::npos && rest[next] != ';') return;
  const std::string repaired = "text/plain" + std::string(next == std::string_view::npos ? "" : rest.substr(next));
  auto type = adopt(g_mime_content_type_parse(nullptr, repaired.c_str()));
  if (type) g_mime_object_set_content_type(object, type.get());
}

// The three lists of one subtree, as indexes into the shared parts.
struct Lists {
  std::vector<std::size_t> html;
  std::vector<std::size_t> text;
  std::vector<std::size_t> attachments;

  void append(const Lists& other) {
    html.insert(html.end(), other.html.begin(), other.html.end());
    text.insert(text.end(), other.text.begin(), other.text.end());
    attachments.insert(attachments.end(), other.attachments.begin(), other.attachments.end());
  }
};

// How a subtree's leaves are taken: as the message's readable content, or
// (below a multipart/related root) as resources the content refers to.
enum class Role { content, resource };

class Walker {
 public:
  explicit Walker(FormatOptionsPtr options) : options_(std::move(options)) {}

  std::vector<MimePart> parts;

  void walk(GMimeObject* object, std::size_t depth, Role role, Lists& out) {
    if (object == nullptr || depth > MAX_MIME_DEPTH) return;
    if (GMIME_IS_MULTIPART(object)) {
      walk_multipart(GMIME_MULTIPART(object), depth, role, out);
      return;
    }
    if (parts.size() >= MAX_MIME_PARTS) return;
    read_bare_text_as_plain(object);
    std::vector<std::size_t> gaps;
    MimePart part = read_part(object, gaps);
    const std::size_t index = parts.size();
    const bool readable = part.kind == BodyKind::text || part.kind == BodyKind::html;
    const bool attached = part.disposition && is(part.disposition->type.c_str(), "attachment");
    const bool body = role == Role::content && !attached && readable && is_plain_or_html(part);
    if (body) {
      part.contents = text_with_gaps(part.contents, gaps, charset_of(object));
      out.html.push_back(index);
      out.text.push_back(index);
    } else {
      out.attachments.push_back(index);
    }
    parts.push_back(std::move(part));
  }

 private:
  static bool is_plain_or_html(const MimePart& part) {
    if (!part.content_type) return true;
    const char* subtype = part.content_type->subtype ? part.content_type->subtype->c_str() : "plain";
    return is(subtype, "plain") || is(subtype, "html");
  }

  static const char* charset_of(GMimeObject* object) {
    return g_mime_object_get_content_type_parameter(object, "charset");
  }

  // `gaps`: where the content could not be decoded, as decoded_content gives them.
  MimePart read_part(GMimeObject* object, std::vector<std::size_t>& gaps) {
    MimePart part;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const char* media_type = type != nullptr ? g_mime_content_type_get_media_type(type) : nullptr;
    const char* media_subtype = type != nullptr ? g_mime_content_type_get_media_subtype(type) : nullptr;
    if (type != nullptr && has_header(object, "Content-Type")) {
      MimeContentType content_type;
      content_type.type = text_from_bytes(media_type != nullptr ? media_type : "");
      if (media_subtype != nullptr && *media_subtype != '\0')
        content_type.subtype = text_from_bytes(media_subtype);
      content_type.parameters = read_parameters(g_mime_content_type_get_parameters(type));
      mend_file_name(object, "Content-Type", "name", content_type.parameters);
      part.content_type = std::move(content_type);
    }
    if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object)) {
      const char* kind = g_mime_content_disposition_get_disposition(disposition);
      part.disposition =
          MimeDisposition{text_from_bytes(kind != nullptr ? kind : ""),
                          read_parameters(g_mime_content_disposition_get_parameters(disposition))};
      mend_file_name(object, "Content-Disposition", "filename", part.disposition->parameters);
    }
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    if (GMimeHeader* content_id = g_mime_header_list_get_header(headers, "Content-ID")) {
      part.content_id = text_from_bytes(unfold(g_mime_header_get_raw_value(content_id)));
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
      part.kind = BodyKind::message;
      if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
        part.contents = write_object(GMIME_OBJECT(inner), options_.get());
      }
      return part;
    }
    if (is(media_type, "text")) {
      part.kind = is(media_subtype, "html") ? BodyKind::html : BodyKind::text;
    } else {
      const bool inline_part = part.disposition && is(part.disposition->type.c_str(), "inline");
      part.kind = inline_part ? BodyKind::inline_binary : BodyKind::binary;
    }
    if (GMIME_IS_PART(object)) {
      DecodedContent decoded = decoded_content(GMIME_PART(object));
      part.contents = std::move(decoded.bytes);
      part.whole = decoded.gaps.empty();
      gaps = std::move(decoded.gaps);
    }
    return part;
  }

  void walk_multipart(GMimeMultipart* multipart, std::size_t depth, Role role, Lists& out) {
    const int count = g_mime_multipart_get_count(multipart);
    GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(multipart));
    const char* subtype = type != nullptr ? g_mime_content_type_get_media_subtype(type) : nullptr;
    if (role == Role::content && is(subtype, "alternative")) {
      walk_alternative(multipart, count, depth, out);
      return;
    }
    const bool related = is(subtype, "related");
    for (int i = 0; i < count; ++i) {
      // The first part of multipart/related is the document, the rest what
      // it shows (images referred to by cid:).
      const Role child_role = related && i > 0 ? Role::resource : role;
      walk(g_mime_multipart_get_part(multipart, i), depth + 1, child_role, out);
    }
  }

  bool holds_kind(const std::vector<std::size_t>& list, BodyKind kind) const {
    for (const std::size_t index : list) {
      if (parts[index].kind == kind) return true;
    }
    return false;
  }

  // Each alternative is read on its own; the HTML view is the last one
  // holding HTML (the richest, as RFC 2046 orders them), the text view the
  // first holding plain text; each view stands in for the other when the
  // message has only one. Attachments of every alternative are kept, the
  // text of the alternatives not chosen is not.
  void walk_alternative(GMimeMultipart* multipart, int count, std::size_t depth, Lists& out) {
    std::vector<Lists> children(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      walk(g_mime_multipart_get_part(multipart, i), depth + 1, Role::content,
           children[static_cast<std::size_t>(i)]);
    }
    const Lists* html = nullptr;
    const Lists* text = nullptr;
    for (const Lists& child : children) {
      if (holds_kind(child.html, BodyKind::html)) html = &child;
      if (text == nullptr && holds_kind(child.text, BodyKind::text)) text = &child;
    }
    if (html == nullptr && text == nullptr) {
      for (const Lists& child : children) out.append(child);
      return;
    }
    const auto& html_view = html != nullptr ? html->html : text->text;
    const auto& text_view = text != nullptr ? text->text : html->html;
    out.html.insert(out.html.end(), html_view.begin(), html_view.end());
    out.text.insert(out.text.end(), text_view.begin(), text_view.end());
    for (const Lists& child : children) {
      out.attachments.insert(out.attachments.end(), child.attachments.begin(), child.attachments.end());
    }
  }

  FormatOptionsPtr options_;
};

}  // namespace

ParsedMessage read_message(GMimeMessage* message) {
  // Attached messages are handed out as GMime writes them back, which is
  // the bytes as received apart from line ends, made CR LF as mail travels.
  Walker walker(crlf_format_options());
  Lists lists;
  walker.walk(g_mime_message_get_mime_part(message), 0, Role::content, lists);
  return ParsedMessage(read_headers(GMIME_OBJECT(message)), std::move(walker.parts), std::move(lists.html),
                       std::move(lists.text), std::move(lists.attachments));
}

}  // namespace tw::mime
