#pragma once
// The end-to-end test build's record of what the program hands to the
// desktop: a link for the external opener, a print job, a notification, the
// tray's unread count. The tests read it back through the "e2e_records"
// command. Release builds have none of this.
#ifdef TARNWICK_E2E

#include <string>
#include <string_view>

namespace tw {

// Appends {"kind": kind, "detail": detail} to the record. detail is a JSON
// value. Callable from any thread.
void record_test_event(std::string_view kind, std::string detail_json);

// The record so far as a JSON array, oldest first.
std::string test_events_json();

}  // namespace tw

#endif
