#pragma once
// The attachments of a parsed message: their one numbering (the position in
// the attachment list, embedded images included), names, types, previews
// and bytes.

#include <cstddef>
#include <set>
#include <string>

#include "mime/attachment_data.hpp"
#include "mime/parsed_message.hpp"
#include "records/detail.hpp"
#include "records/error.hpp"

namespace tw {

// Images are previewed in the list below this size.
inline constexpr std::size_t MAX_PREVIEW_BYTES = 3'000'000;

// Lower-case "type/subtype"; by body kind when the part has no Content-Type.
std::string part_content_type(const MimePart& part);

// The cleaned disposition filename, else the cleaned Content-Type name,
// else "anhang-N" ("nachricht-N.eml" for an attached message), N = k + 1.
std::string attachment_file_name(const MimePart& part, std::size_t k);

// One entry per attachment position not in `inline_positions`, in order.
std::vector<AttachmentInfo> attachment_infos(const ParsedMessage& message,
                                             const std::set<std::size_t>& inline_positions);

// A copy of the attachment at position k; "attachment not found" past the
// end, and an error too for one whose content cannot be decoded whole.
Result<AttachmentData> attachment_at(const ParsedMessage& message, std::size_t k);

// "data:" + type + ";base64," + the bytes in standard base64 with padding.
std::string data_url(std::string_view content_type, std::string_view bytes);

}  // namespace tw
