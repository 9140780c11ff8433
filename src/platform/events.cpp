/*
 * Two mutex-guarded stores for page events: which ids listen to which event, and the events
 * waiting to be drained in one batch.
 */
#include "platform/events.hpp"

#include <utility>

namespace tw {

void EventListeners::listen(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) it = listeners_.emplace(std::string(event), std::set<std::uint64_t>{}).first;
  it->second.insert(id);
}

bool EventListeners::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.erase(id) == 0) return false;
  // Empty sets are removed, so has_listener only has to look for the key.
  if (it->second.empty()) listeners_.erase(it);
  return true;
}

bool EventListeners::has_listener(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listeners_.find(event) != listeners_.end();
}

void EventListeners::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

bool EmitQueue::push(PageEvent event) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(event));
  // True only for the first event since the last drain: three pushes give true, false, false, so a
  // caller that acts on true schedules one drain for all three.
  return pending_.size() == 1;
}

std::vector<PageEvent> EmitQueue::drain() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tw
