/*
 * Keeps objects of any type alive behind numeric handles, with one mutex over the table.
 */
#include "platform/resources.hpp"

#include <utility>

namespace tw {

std::uint32_t ResourceTable::add_entry(Entry entry) {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = next_id_++;
  resources_.emplace(id, std::move(entry));
  return id;
}

// An unknown id gives an Entry typed void, which get() turns into null.
ResourceTable::Entry ResourceTable::find(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(id);
  return it == resources_.end() ? Entry{} : it->second;
}

bool ResourceTable::close(std::uint32_t id) {
  std::shared_ptr<void> released;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    if (it == resources_.end()) return false;
    released = std::move(it->second.resource);
    resources_.erase(it);
  }
  // The resource's destructor runs outside the lock.
  return true;
}

void ResourceTable::clear() {
  // Declared before the lock and so destroyed after it: the resources' destructors run with the
  // mutex free.
  std::map<std::uint32_t, Entry> released;
  std::lock_guard lock(mutex_);
  released.swap(resources_);
}

}  // namespace tw
