#pragma once
// Opening a session: TCP, then TLS at once or after STARTTLS (there is no
// unencrypted mode), the greeting, the capabilities, the login and the
// capabilities again. Credentials never travel before TLS is up.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "async/deadline.hpp"
#include "imap/session.hpp"
#include "net/tls_config.hpp"
#include "net/tls_probe.hpp"
#include "records/account.hpp"
#include "records/error.hpp"

namespace tw {

struct ImapLimits {
  // Name resolution and the TCP connection together.
  Clock::duration connect = std::chrono::seconds(15);
  // A whole connect_with_timeout.
  Clock::duration login = std::chrono::seconds(30);
  // Each write, and the longest silence while a response is read.
  Clock::duration io = IMAP_IO_LIMIT;
  // One whole command exchange.
  Clock::duration command = IMAP_COMMAND_LIMIT;
  // The TLS handshake as a whole (at once, or after STARTTLS).
  Clock::duration handshake = IMAP_IO_LIMIT;
  // With STARTTLS: when to ask a server that does not greet whether its
  // port expects TLS from the start.
  TlsProbeLimits tls_probe;
};

// Where to log in and as whom. The password is handed only to the login
// command and never appears in an error.
struct ImapLogin {
  std::string host;
  std::uint16_t port = 0;
  Security security = Security::tls;
  std::string user;
  std::string password;
};

// The TLS client configuration every IMAP connection of the process shares,
// built on the first call.
Result<TlsClientConfig> tls_client_config();

// Reads the server's first response; only an untagged OK is accepted (a
// PREAUTH greeting is refused: the client always logs in itself).
boost::asio::awaitable<Result<void>> read_greeting(ImapSession& session);

// Sends CAPABILITY and replaces the session's capability set with what the
// untagged CAPABILITY responses announce.
boost::asio::awaitable<Result<void>> fetch_capabilities(ImapSession& session);

// A logged-in session with nothing selected, or why there is none. Only the
// TCP step has a limit of its own; callers put connect_with_timeout's limit
// around the whole.
boost::asio::awaitable<Result<ImapSession>> connect_and_login(ImapLogin login, ImapLimits limits = {});

// connect_and_login within `limits.login`; when that runs out first, "timeout"
// without detail and whatever was opened is dropped.
boost::asio::awaitable<Result<ImapSession>> connect_with_timeout(ImapLogin login, ImapLimits limits = {});

}  // namespace tw
