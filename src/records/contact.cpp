/*
 * Passes a contact, or the whole contact book, to the generic JSON code, which works from the
 * Record<Contact> table.
 */
#include "records/contact.hpp"

namespace tw {

void serialize_contact(std::string& out, const Contact& contact) { json::write(out, contact); }

void serialize_contact_map(std::string& out, const ContactMap& contacts) { json::write(out, contacts); }

json::JsonResult<ContactMap> parse_contact_map(std::string_view bytes) { return json::parse<ContactMap>(bytes); }

}  // namespace tw
