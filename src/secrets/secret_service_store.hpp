#pragma once
// The credential store on the session's Secret Service (libsecret). Each
// account is one item in the default collection with the attributes
// "service" = CREDENTIAL_SERVICE and "user" = the account id; the password
// is its secret, as UTF-8 text. Items are found by those two attributes
// alone, so an entry written by another tool under them is found too.

#include "secrets/credential_store.hpp"

namespace tw {

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_secret(const std::string& user) override;
  Result<void> write_secret(const std::string& user, std::string_view secret) override;
  Result<void> delete_secret(const std::string& user) override;
};

// The process-wide store.
CredentialStore& secret_service_store();

}  // namespace tw
