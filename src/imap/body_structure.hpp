#pragma once
// What the message list needs of a BODYSTRUCTURE, read while the FETCH
// response is: records keep these facts instead of the structure's tree.

#include "imap/parse.hpp"

namespace tw {

struct BodyStructureFacts {
  // A disposition "attachment" anywhere, or an application part with a
  // name and no inline disposition.
  bool hasAttachments = false;

  bool operator==(const BodyStructureFacts&) const = default;
};

BodyStructureFacts body_structure_facts(const ImapValue& body_structure);

// Whether a BODYSTRUCTURE shows an attachment (body_structure_facts).
bool has_attachments(const ImapValue& body_structure);

}  // namespace tw
