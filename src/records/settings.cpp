/*
 * Instantiates the generic JSON writer and parser for Settings behind two plain functions.
 */
#include "records/settings.hpp"

namespace tw {

void serialize_settings(std::string& out, const Settings& settings) { json::write(out, settings); }

json::JsonResult<Settings> parse_settings(std::string_view bytes) { return json::parse<Settings>(bytes); }

}  // namespace tw
