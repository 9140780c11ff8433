#pragma once
// Handles the page holds on back-end objects (a downloaded update, for
// instance); the page releases them with resources.close.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

namespace tw {

class ResourceTable {
 public:
  template <typename T>
  std::uint32_t add(std::shared_ptr<T> resource) {
    return add_entry({std::move(resource), std::type_index(typeid(T))});
  }
  // The resource when `id` holds one of type T; a handle of another kind
  // that the page passes in its place finds nothing.
  template <typename T>
  std::shared_ptr<T> get(std::uint32_t id) const {
    Entry entry = find(id);
    if (entry.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(entry.resource);
  }
  // False when no resource has that id.
  bool close(std::uint32_t id);
  void clear();

 private:
  struct Entry {
    std::shared_ptr<void> resource;
    std::type_index type = std::type_index(typeid(void));
  };
  std::uint32_t add_entry(Entry entry);
  Entry find(std::uint32_t id) const;

  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, Entry> resources_;
};

}  // namespace tw
