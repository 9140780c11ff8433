#include "records/message.hpp"

namespace tw {

void serialize_message_ref(std::string& out, const MessageRef& ref) { json::write(out, ref); }

void serialize_message_summary(std::string& out, const MessageSummary& summary) { json::write(out, summary); }

void serialize_message_page(std::string& out, const MessagePage& page) { json::write(out, page); }

void serialize_folder_cache(std::string& out, const FolderCache& cache) { json::write(out, cache); }

json::JsonResult<FolderCache> parse_folder_cache(std::string_view bytes) { return json::parse<FolderCache>(bytes); }

}  // namespace tw
