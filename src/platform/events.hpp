#pragma once
// Events towards the page: the listeners the page registered and the queue
// that carries emits from any thread to the main thread in one piece each.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct PageEvent {
  std::string window_label;  // "main"
  std::string name;          // "mail-event", "mailto", "file-drop"
  std::string payload;       // JSON text
};

// Which events the page of one window listens to. The page chooses the ids;
// a reload of the page forgets them all.
class EventListeners {
 public:
  void listen(std::string_view event, std::uint64_t id);
  // False when no such listener was registered.
  bool unlisten(std::string_view event, std::uint64_t id);
  bool has_listener(std::string_view event) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

// Emits from any number of threads are queued whole, in the order each
// thread made them; the main thread drains the queue in one go. push reports
// whether the queue was empty, that is whether the caller must schedule a
// drain; while a drain is scheduled further pushes just join the queue.
class EmitQueue {
 public:
  bool push(PageEvent event);
  std::vector<PageEvent> drain();

 private:
  std::mutex mutex_;
  std::vector<PageEvent> pending_;
};

// Accepts an event name only when it is non-empty and made of the
// characters event names use: letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

}  // namespace tw
