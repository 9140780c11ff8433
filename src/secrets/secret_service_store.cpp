/*
 * Keeps passwords in the Secret Service through libsecret's synchronous calls. The three methods
 * address an item by the same service and user attributes, take ownership of the error or value
 * libsecret hands back, and turn an error into a storage error through secret_service_error. The
 * class holds no state of its own.
 */
#include "secrets/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace tw {
namespace {

const std::string SERVICE(CREDENTIAL_SERVICE);

// Without SECRET_SCHEMA_DONT_MATCH_NAME a search would also require the schema's name. The entry
// with a null name ends the attribute list.
const SecretSchema* password_schema() {
  static const SecretSchema schema = {
      "com.tarnwick.mail.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// g_error_free must not be given null; unique_ptr calls its deleter only for a pointer that is
// set.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// A store that cannot be reached at all (no session bus, no Secret Service,
// a locked collection) is told apart from one that refuses the call.
CommandError secret_service_error(const GError& error) {
  // GError codes have meaning only within their domain, so the locked code is tested together with
  // SECRET_ERROR.
  const bool unreachable = error.domain == G_DBUS_ERROR || error.domain == G_IO_ERROR ||
                           (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED);
  std::string detail = unreachable ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ";
  detail += error.message != nullptr ? error.message : "unknown error";
  return command_error_new(ErrorCode::storage, std::move(detail));
}

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::read_secret(const std::string& user) {
  GError* raw_error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(password_schema(), nullptr, &raw_error, "service",
                                                    SERVICE.c_str(), "user", user.c_str(), nullptr));
  // The error is looked at before the value, because a null value comes back both for a failure
  // and for a missing entry.
  ErrorPtr error(raw_error);
  if (error) return secret_service_error(*error);
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The bytes belong to `value`, so they are copied before it is released, by length rather than
  // up to a first zero byte.
  return std::optional<std::string>(std::in_place, bytes, length);
}

Result<void> SecretServiceStore::write_secret(const std::string& user, std::string_view secret) {
  // The length is passed, so a password holding U+0000 is kept whole.
  ValuePtr value(secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()),
                                  "text/plain"));
  // The label is only for people browsing their keyring; lookups go by the attributes.
  const std::string label = "Tarnwick Mail (" + user + ")";
  GError* raw_error = nullptr;
  secret_password_store_binary_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                    &raw_error, "service", SERVICE.c_str(), "user", user.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return secret_service_error(*error);
  return {};
}

Result<void> SecretServiceStore::delete_secret(const std::string& user) {
  GError* raw_error = nullptr;
  secret_password_clear_sync(password_schema(), nullptr, &raw_error, "service", SERVICE.c_str(), "user", user.c_str(),
                             nullptr);
  ErrorPtr error(raw_error);
  // The call's false result is not used, since it also means that nothing matched; only a set
  // error is a failure.
  if (error) return secret_service_error(*error);
  return {};
}

CredentialStore& secret_service_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace tw
