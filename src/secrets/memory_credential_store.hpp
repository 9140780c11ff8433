#pragma once
// A credential store held in memory, for tests of everything that reads or
// stores passwords; it behaves like the system's store for present and
// missing entries.

#include <map>
#include <mutex>

#include "secrets/credential_store.hpp"

namespace tw {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_secret(const std::string& user) override {
    std::lock_guard guard(lock_);
    auto found = entries_.find(user);
    if (found == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }

  Result<void> write_secret(const std::string& user, std::string_view secret) override {
    std::lock_guard guard(lock_);
    entries_.insert_or_assign(user, std::string(secret));
    return {};
  }

  Result<void> delete_secret(const std::string& user) override {
    std::lock_guard guard(lock_);
    entries_.erase(user);
    return {};
  }

  std::size_t size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> entries_;
};

}  // namespace tw
