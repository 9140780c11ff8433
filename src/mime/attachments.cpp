/*
 * Describes a message's attachments for a list and hands out the content of one. Both
 * attachment_infos and attachment_at take k as a position in message.attachments(), whose entry is
 * in turn an index into message.parts(). An index from the list therefore fetches the same
 * attachment, with the same name and type, since both use the same helpers.
 */
#include "mime/attachments.hpp"

#include <glib.h>

#include <array>

#include "mime/gmime.hpp"
#include "mime/header_text.hpp"

namespace tw {

namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The types are compared exactly, so content_type has to be in lower case, as part_content_type
// returns it.
bool has_preview(std::string_view content_type, std::size_t size) {
  static constexpr std::array<std::string_view, 5> previewed = {"image/png", "image/jpeg", "image/jpg",
                                                                "image/gif", "image/webp"};
  // Base64 adds a third: an image of 2,999,999 bytes, the largest let through, becomes 4,000,000
  // characters.
  if (size >= MAX_PREVIEW_BYTES) return false;
  for (const auto type : previewed) {
    if (content_type == type) return true;
  }
  return false;
}

}  // namespace

std::string part_content_type(const MimePart& part) {
  if (part.content_type) {
    return ascii_lower(part.content_type->type + "/" + part.content_type->subtype.value_or("octet-stream"));
  }
  switch (part.kind) {
    case BodyKind::text:
      return "text/plain";
    case BodyKind::message:
      return "message/rfc822";
    default:
      return "application/octet-stream";
  }
}

std::string attachment_file_name(const MimePart& part, std::size_t k) {
  const std::string* candidate = part.disposition ? part.disposition->parameter("filename") : nullptr;
  if (candidate == nullptr && part.content_type) candidate = part.content_type->parameter("name");
  if (candidate != nullptr) {
    std::string name = clean_header_text(*candidate);
    // A name that cleaning leaves empty falls through to the numbered one.
    if (!name.empty()) return name;
  }
  const std::string number = std::to_string(k + 1);
  return part.kind == BodyKind::message ? "nachricht-" + number + ".eml" : "anhang-" + number;
}

std::string data_url(std::string_view content_type, std::string_view bytes) {
  std::string out = "data:";
  out.append(content_type).append(";base64,");
  // g_base64_encode returns a string its caller has to free, so it goes through take_gchar.
  out.append(mime::take_gchar(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size())));
  return out;
}

std::vector<AttachmentInfo> attachment_infos(const ParsedMessage& message,
                                             const std::set<std::size_t>& inline_positions) {
  std::vector<AttachmentInfo> out;
  const auto& list = message.attachments();
  for (std::size_t k = 0; k < list.size(); ++k) {
    // Skipped positions leave holes in the numbering: with three attachments and position 1
    // inline, the entries carry 0 and 2.
    if (inline_positions.contains(k)) continue;
    const MimePart& part = message.parts()[list[k]];
    AttachmentInfo info;
    info.index = k;
    info.filename = attachment_file_name(part, k);
    info.contentType = part_content_type(part);
    info.size = part.contents.size();
    // A damaged image is still listed, with the size of what could be decoded, but without a
    // preview.
    if (part.whole && has_preview(info.contentType, part.contents.size()))
      info.preview = data_url(info.contentType, part.contents);
    out.push_back(std::move(info));
  }
  return out;
}

Result<AttachmentData> attachment_at(const ParsedMessage& message, std::size_t k) {
  const auto& list = message.attachments();
  if (k >= list.size()) return command_error_new(ErrorCode::unknown, "attachment not found");
  const MimePart& part = message.parts()[list[k]];
  // Saved short, the file would pass for the one the sender attached.
  if (!part.whole)
    return command_error_new(ErrorCode::unknown, "attachment damaged: its content cannot be decoded whole");
  return AttachmentData{attachment_file_name(part, k), part_content_type(part), part.contents};
}

}  // namespace tw
