#pragma once
// Account passwords never enter a file of ours: each one is an entry of the
// system's secret store under the application's service name, keyed by the
// account id. Store calls block, so callers reach them through the
// coroutines below, which run them on the blocking pool.
//
// No password ever appears in an error detail or a log line.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "async/blocking_pool.hpp"
#include "records/error.hpp"

namespace tw {

inline constexpr std::string_view CREDENTIAL_SERVICE = "com.tarnwick.mail";

// Entries are shared with installations on systems whose store holds at most
// 2560 bytes of UTF-16, so no longer password is accepted here either.
inline constexpr std::size_t PASSWORD_LIMIT_UTF16_BYTES = 2560;

inline constexpr std::string_view NO_CREDENTIAL_TEXT = "No matching entry found in secure storage";

// One secret per user under CREDENTIAL_SERVICE. Every call blocks.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored bytes, or none when there is no entry.
  virtual Result<std::optional<std::string>> read_secret(const std::string& user) = 0;
  // Creates the entry or replaces the one there.
  virtual Result<void> write_secret(const std::string& user, std::string_view secret) = 0;
  // Succeeds also when there was no entry.
  virtual Result<void> delete_secret(const std::string& user) = 0;
};

// Blocking forms with the checks every store shares: a missing entry is
// "auth", a stored secret that is not UTF-8 and a password over the limit
// are "storage" (and the latter writes nothing).
Result<std::string> credential_get(CredentialStore& store, const std::string& id);
Result<void> credential_set(CredentialStore& store, const std::string& id, std::string_view password);

// Each runs the blocking call as one job on `pool`; the job owns copies of
// its texts. A job that dies without a result gives "storage" with the
// pool's description. `store` must outlive the call.
boost::asio::awaitable<Result<void>> store_password(CredentialStore& store, BlockingPool& pool, std::string id,
                                                    std::string password);
boost::asio::awaitable<Result<std::string>> read_password(CredentialStore& store, BlockingPool& pool,
                                                          std::string id);
boost::asio::awaitable<Result<void>> credential_delete(CredentialStore& store, BlockingPool& pool, std::string id);

}  // namespace tw
