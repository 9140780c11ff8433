/*
 * Turns a parsed message into the record the reader shows. The HTML is assembled first, then
 * images it refers to by cid: are written into it as data URLs, and the positions of those images
 * go on to the attachment list. That order matters: the embedding edits the HTML in place, and the
 * remote-content check reads the result. The plain text is built separately from its own list of
 * parts, and header fields fall back to defaults when absent.
 */
#include "mime/detail.hpp"

#include <set>

#include "mime/attachments.hpp"
#include "mime/header_text.hpp"
#include "mime/message_fields.hpp"
#include "mime/remote_content.hpp"

namespace tw {

namespace {

// Works in one pass over the old text, so what `to` brings in is not searched again. `from` must
// not be empty: the position would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = text.find(from, pos);
    if (found == std::string::npos) break;
    if (out.empty()) out.reserve(text.size());
    out.append(text, pos, found - pos).append(to);
    pos = found + from.size();
  }
  // Still 0 only when nothing matched, so the text is left untouched.
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// Steps past each match as replace_all does, so the count equals the number of replacements it
// will make.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

std::optional<std::string> build_html(const ParsedMessage& message) {
  bool any_html = false;
  for (const std::size_t index : message.html_body())
    any_html = any_html || message.parts()[index].kind == BodyKind::html;
  // With text parts alone there is no HTML; once one part is HTML, the text parts beside it are
  // escaped and shown in sequence.
  if (!any_html) return std::nullopt;
  std::string html;
  bool first = true;
  for (const std::size_t index : message.html_body()) {
    auto piece = text_to_html(message.parts()[index]);
    if (!piece) continue;
    // Tracked by a flag, since an empty first HTML part still counts as a piece.
    if (!first) html.append("<hr>");
    html.append(*piece);
    first = false;
  }
  return html;
}

std::optional<std::string> build_text(const ParsedMessage& message) {
  std::optional<std::string> text;
  const auto& list = message.text_body();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const BodyKind kind = message.parts()[list[i]].kind;
    if (kind != BodyKind::text && kind != BodyKind::html) continue;
    if (text) {
      text->append("\n\n");
    } else {
      text.emplace();
    }
    // body_text takes the position in text_body(), not the index into parts() used above.
    text->append(message.body_text(i));
  }
  if (text) replace_all(*text, "\r\n", "\n");
  return text;
}

// Embeds the images the HTML refers to by cid: and gives their positions.
std::set<std::size_t> embed_inline_images(const ParsedMessage& message, std::string& html) {
  std::set<std::size_t> inline_positions;
  const auto& list = message.attachments();
  for (std::size_t k = 0; k < list.size(); ++k) {
    const MimePart& part = message.parts()[list[k]];
    const std::string content_type = part_content_type(part);
    if (!part.content_id || !part.whole) continue;
    const std::string id = normalize_message_id(*part.content_id);
    if (id.empty()) continue;
    const std::string reference = "cid:" + id;
    if (content_type.size() < 6 || !content_type.starts_with("image/")) continue;
    if (part.contents.size() > MAX_INLINE_IMAGE_BYTES) continue;
    // An earlier part with the same id has already replaced the references, so a later duplicate
    // counts 0 and is not marked inline.
    const std::size_t count = count_occurrences(html, reference);
    if (count == 0) continue;
    const std::string url = data_url(content_type, part.contents);
    // The HTML's size without the references. Dividing the remaining room by the count avoids an
    // overflowing product: with 2 MiB of rest and 3 references, each URL may take up to 10 MiB.
    const std::size_t rest = html.size() - count * reference.size();
    if (rest >= MAX_EMBEDDED_HTML_BYTES || url.size() > (MAX_EMBEDDED_HTML_BYTES - rest) / count) continue;
    replace_all(html, reference, url);
    // The position in attachments(), not the index into parts().
    inline_positions.insert(k);
  }
  return inline_positions;
}

}  // namespace

std::optional<std::string> text_to_html(const MimePart& part) {
  if (part.kind == BodyKind::html) return part.contents;
  if (part.kind != BodyKind::text) return std::nullopt;
  std::string out = "<pre style=\"white-space:pre-wrap;font:inherit\">";
  // The 6 is the length of the closing tag; escapes may still grow the string further.
  out.reserve(out.size() + part.contents.size() + 6);
  for (const char c : part.contents) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.push_back(c);
    }
  }
  out.append("</pre>");
  return out;
}

MessageDetail build_message_detail(const MessageRef& ref, const ParsedMessage& message, const FlagSet& flags,
                                   const std::optional<std::string>& internal_date) {
  MessageDetail detail;
  detail.accountId = ref.accountId;
  detail.folder = ref.folder;
  detail.uid = ref.uid;

  detail.html = build_html(message);
  detail.text = build_text(message);
  std::set<std::size_t> inline_positions;
  if (detail.html) inline_positions = embed_inline_images(message, *detail.html);
  detail.attachments = attachment_infos(message, inline_positions);

  detail.subject = clean_header_text(message.header_text("Subject").value_or(""));
  detail.from = sender_from_parsed(message.addresses("From"));
  const auto recipients = [&message](std::string_view name) {
    std::vector<Address> list = addresses_from_parsed(message.addresses(name));
    drop_repeated_addresses(list);
    return list;
  };
  detail.to = recipients("To");
  detail.cc = recipients("Cc");
  detail.bcc = recipients("Bcc");
  detail.replyTo = recipients("Reply-To");
  // Without a readable Date the arrival time stands in, as in the list.
  std::optional<std::string> date;
  if (const auto seconds = message.date()) date = format_message_date(*seconds * 1000);
  // INTERNALDATE is consulted only if the Date header gave nothing; if it cannot be parsed either,
  // the current time is used below.
  if (!date && internal_date) {
    if (const auto seconds = parse_internal_date(*internal_date)) date = format_message_date(*seconds * 1000);
  }
  detail.date = date ? *date : message_date_now();
  if (const auto id = message.header_text("Message-ID")) detail.messageId = wrap_message_id(*id);
  auto in_reply_to = collect_message_ids(message.message_ids("In-Reply-To"));
  // Only the first id is kept, whereas References keeps the collected list.
  if (!in_reply_to.empty()) detail.inReplyTo = std::move(in_reply_to.front());
  detail.references = collect_message_ids(message.message_ids("References"));

  detail.hasRemoteContent = detail.html && has_remote_content(*detail.html);
  detail.flagged = flags.contains("\\flagged");
  detail.draft = flags.contains("\\draft");
  return detail;
}

}  // namespace tw
