#include "secrets/credential_store.hpp"

#include <cstddef>
#include <utility>

#include "records/unicode.hpp"

namespace tw {
namespace {

// Characters outside the Basic Multilingual Plane take two UTF-16 units;
// counting lead bytes keeps this total for text that is not valid UTF-8.
std::size_t utf16_bytes(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0xF0) {
      units += 2;
    } else if ((byte & 0xC0) != 0x80) {
      units += 1;
    }
  }
  return units * 2;
}

// The blocking pool reports a dead job as "unknown"; for a credential call it
// is a failure of the store. Every storage failure here is the store's, which
// the window must not take for a file's.
template <typename T>
Result<T> job_outcome(Result<Result<T>>&& outcome) {
  if (!outcome) {
    return command_error_new(ErrorCode::storage, std::move(outcome.error().detail).value_or(""),
                             ErrorKind::passwordStore);
  }
  Result<T> done = std::move(outcome).value();
  if (!done && done.error().code == ErrorCode::storage) done.error().kind = ErrorKind::passwordStore;
  return done;
}

}  // namespace

Result<std::string> credential_get(CredentialStore& store, const std::string& id) {
  auto secret = store.read_secret(id);
  if (!secret) return std::move(secret).error();
  if (!secret->has_value()) return command_error_new(ErrorCode::auth, std::string(NO_CREDENTIAL_TEXT));
  if (!is_valid_utf8(**secret)) return command_error_new(ErrorCode::storage, "Data is not UTF-8 encoded");
  return std::move(**secret);
}

Result<void> credential_set(CredentialStore& store, const std::string& id, std::string_view password) {
  if (utf16_bytes(password) > PASSWORD_LIMIT_UTF16_BYTES) {
    return command_error_new(ErrorCode::storage,
                             "Attribute 'password encoded as UTF-16' is longer than platform limit of " +
                                 std::to_string(PASSWORD_LIMIT_UTF16_BYTES) + " chars");
  }
  return store.write_secret(id, password);
}

// Each job is a named local passed on as an xvalue: g++ 12 copies a lambda
// temporary given to a coroutine parameter bit by bit, which breaks the
// strings it owns.

boost::asio::awaitable<Result<void>> store_password(CredentialStore& store, BlockingPool& pool, std::string id,
                                                    std::string password) {
  auto job = [&store, id = std::move(id), password = std::move(password)] {
    return credential_set(store, id, password);
  };
  co_return job_outcome(co_await pool.run(std::move(job)));
}

boost::asio::awaitable<Result<std::string>> read_password(CredentialStore& store, BlockingPool& pool,
                                                          std::string id) {
  auto job = [&store, id = std::move(id)] { return credential_get(store, id); };
  co_return job_outcome(co_await pool.run(std::move(job)));
}

boost::asio::awaitable<Result<void>> credential_delete(CredentialStore& store, BlockingPool& pool, std::string id) {
  auto job = [&store, id = std::move(id)] { return store.delete_secret(id); };
  co_return job_outcome(co_await pool.run(std::move(job)));
}

}  // namespace tw
