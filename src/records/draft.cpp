/*
 * Reads and writes one draft by handing it to the generic JSON code.
 */
#include "records/draft.hpp"

namespace tw {

void serialize_draft(std::string& out, const Draft& draft) { json::write(out, draft); }

json::JsonResult<Draft> parse_draft(std::string_view bytes) { return json::parse<Draft>(bytes); }

}  // namespace tw
