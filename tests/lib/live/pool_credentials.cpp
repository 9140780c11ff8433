#include "mail/session_pool.hpp"

namespace tw {

// Kept apart from the test: the pool's header and the data directory's
// cannot share a translation unit yet (both declare an IoError).
void use_pool_credentials(CredentialStore& credentials) { session_pool().use_credentials(credentials); }

}  // namespace tw
