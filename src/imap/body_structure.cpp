/*
 * Wraps a parsed value tree in the view that the shared attachment rule walks, and returns the
 * facts it finds.
 */
#include "imap/body_structure.hpp"

#include "imap/body_structure_rules.hpp"
#include "imap/value_view.hpp"

namespace tw {

BodyStructureFacts body_structure_facts(const ImapValue& body_structure) {
  return body_rules::facts(TreeValueView(body_structure, false));
}

bool has_attachments(const ImapValue& body_structure) { return body_structure_facts(body_structure).hasAttachments; }

}  // namespace tw
