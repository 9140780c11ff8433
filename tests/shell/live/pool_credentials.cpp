/*
 * Passes the caller's credential store to what session_pool() returns.
 */
#include "mail/session_pool.hpp"

namespace tw {

void use_pool_credentials(CredentialStore& credentials) { session_pool().use_credentials(credentials); }

}  // namespace tw
