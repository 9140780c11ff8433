/*
 * Writes an outgoing attachment as JSON through its Record description.
 */
#include "records/attachment.hpp"

namespace tw {

void serialize_outgoing_attachment(std::string& out, const OutgoingAttachment& attachment) {
  json::write(out, attachment);
}

}  // namespace tw
