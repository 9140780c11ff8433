/*
 * Collects pointers to a summary's non-empty texts and hands them to Text::pack in a single call.
 * The remaining functions are plain entry points to the JSON templates, driven by the field lists
 * declared with the records.
 */
#include "records/message.hpp"

#include <array>

namespace tw {

void pack_summary_texts(MessageSummary& summary) {
  // Most summaries have no more texts than this; the rest take the heap.
  std::array<Text*, 16> some;
  std::vector<Text*> more;
  std::size_t n = 0;
  // Keeps addresses of the summary's own members, so its lists must not change before the pack
  // call.
  const auto add = [&](Text& text) {
    if (text.empty()) return;
    if (n < some.size()) {
      some[n++] = &text;
    } else {
      more.push_back(&text);
    }
  };
  const auto add_address = [&](Address& address) {
    if (address.name) add(*address.name);
    add(address.address);
  };
  if (summary.messageId) add(*summary.messageId);
  if (summary.inReplyTo) add(*summary.inReplyTo);
  for (Text& reference : summary.references) add(reference);
  add(summary.subject);
  if (summary.from) add_address(*summary.from);
  // A list that other summaries share is left as it is.
  if (summary.to.alone()) {
    for (Address& address : summary.to) add_address(address);
  }
  if (summary.cc.alone()) {
    for (Address& address : summary.cc) add_address(address);
  }
  add(summary.date);
  if (more.empty()) {
    Text::pack(std::span<Text* const>(some.data(), n));
  } else {
    // `more` gets entries only once `some` is full, so the whole array is valid here: 18 texts
    // give 16 followed by 2.
    more.insert(more.begin(), some.begin(), some.end());
    Text::pack(more);
  }
}

void serialize_message_ref(std::string& out, const MessageRef& ref) { json::write(out, ref); }

void serialize_message_summary(std::string& out, const MessageSummary& summary) { json::write(out, summary); }

void serialize_message_page(std::string& out, const MessagePage& page) { json::write(out, page); }

void serialize_folder_cache(std::string& out, const FolderCache& cache) { json::write(out, cache); }

// Malformed text or an absent required key comes back as an error result, not an exception;
// unknown keys are skipped.
json::JsonResult<FolderCache> parse_folder_cache(std::string_view bytes) { return json::parse<FolderCache>(bytes); }

}  // namespace tw
