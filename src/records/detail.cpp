/*
 * Converts a message detail to and from JSON through the generic code, using the Record tables in
 * the header.
 */
#include "records/detail.hpp"

namespace tw {

void serialize_message_detail(std::string& out, const MessageDetail& detail) { json::write(out, detail); }

json::JsonResult<MessageDetail> parse_message_detail(std::string_view bytes) {
  return json::parse<MessageDetail>(bytes);
}

}  // namespace tw
