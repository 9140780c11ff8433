/*
 * Collects events as finished JSON text in one process-wide list and joins them into an array on
 * request, under a mutex.
 */
#ifdef TARNWICK_E2E
#include "platform/test_record.hpp"

#include <mutex>
#include <vector>

#include "records/json_writer.hpp"

namespace tw {
namespace {

std::mutex record_mutex;
std::vector<std::string> record_entries;

}  // namespace

void record_test_event(std::string_view kind, std::string detail_json) {
  std::string entry = "{\"kind\":";
  json::write_string(entry, kind);
  entry += ",\"detail\":";
  // The detail goes in unescaped, so it must be valid JSON already; an empty one becomes null.
  entry += detail_json.empty() ? std::string("null") : std::move(detail_json);
  entry += '}';
  const std::lock_guard lock(record_mutex);
  record_entries.push_back(std::move(entry));
}

std::string test_events_json() {
  const std::lock_guard lock(record_mutex);
  std::string out = "[";
  for (std::size_t i = 0; i < record_entries.size(); ++i) {
    if (i > 0) out += ',';
    out += record_entries[i];
  }
  out += ']';
  return out;
}

}  // namespace tw
#endif
