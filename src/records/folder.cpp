/*
 * Converts single folders and folder lists through the generic JSON code, which handles the vector
 * as well as the record.
 */
#include "records/folder.hpp"

namespace tw {

void serialize_folder(std::string& out, const Folder& folder) { json::write(out, folder); }

void serialize_folder_list(std::string& out, const std::vector<Folder>& folders) { json::write(out, folders); }

json::JsonResult<std::vector<Folder>> parse_folder_list(std::string_view bytes) {
  return json::parse<std::vector<Folder>>(bytes);
}

}  // namespace tw
