#pragma once
// Handles the page holds on back-end objects (a downloaded update, for
// instance); the page releases them with resources.close.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tw {

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource);
  std::shared_ptr<void> get(std::uint32_t id) const;
  // False when no resource has that id.
  bool close(std::uint32_t id);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> resources_;
};

}  // namespace tw
