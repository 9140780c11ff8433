#pragma once
// The TLS client settings every connection uses: TLS 1.2 and 1.3 only, the
// system trust store (OpenSSL's default verify paths, so SSL_CERT_FILE and
// SSL_CERT_DIR apply), the peer's certificate always verified. The host name
// is checked per connection (NetStream::start_tls).

#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "net/io_error.hpp"

namespace tw {

struct TlsClientConfig {
  std::shared_ptr<boost::asio::ssl::context> context;
};

IoResult<TlsClientConfig> make_tls_client_config();

}  // namespace tw
