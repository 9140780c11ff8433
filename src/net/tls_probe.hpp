#pragma once
// Whether a silent server waits for TLS. A mail server speaks first on a
// plain connection; one that says nothing may be a port for implicit TLS,
// which waits for the client's hello and would hold a STARTTLS login until
// its time limit. A second connection to the same address, which sends a TLS
// ClientHello and nothing else, tells: it reads no further than the first
// bytes of the answer, verifies no certificate (it never gets that far), and
// is closed at once. No command and no credential goes over it.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "async/deadline.hpp"
#include "net/io_error.hpp"
#include "net/stream.hpp"
#include "net/tls_config.hpp"

namespace tw {

inline constexpr std::string_view TLS_PORT_FOR_STARTTLS =
    "the server answered in TLS: this port expects TLS from the start, not STARTTLS";

// The failure of a STARTTLS connection to a port that answers in TLS.
inline IoError tls_port_for_starttls() {
  return {IoErrorKind::tls, std::string(TLS_PORT_FOR_STARTTLS), PortMismatch::expects_tls};
}

struct TlsProbeLimits {
  // The silence after which the port is asked whether it answers in TLS.
  Clock::duration after = std::chrono::seconds(3);
  // The probe's connection, its hello and the first bytes of the answer.
  Clock::duration probe = std::chrono::seconds(5);
};

// Waits, on a plain `stream` where nothing was read yet, for the server to
// speak first. True: the server kept silent for `limits.after` and the port
// answers in TLS. False: it spoke (its bytes wait in the stream's buffer), or
// `give_up` comes before the probe would, or the probe learnt nothing (the
// caller reads on as it would have). A failure of `stream` is returned. The
// probe connects like NetStream::connect, so the caller runs on a strand.
boost::asio::awaitable<IoResult<bool>> silent_port_expects_tls(NetStream& stream, const TlsClientConfig& config,
                                                               std::string_view server_name,
                                                               Clock::time_point give_up, TlsProbeLimits limits);

}  // namespace tw
