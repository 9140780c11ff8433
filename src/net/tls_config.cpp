/*
 * Builds a TLS client context and hands it out only once the version limits, trust store and peer
 * verification are set.
 */
#include "net/tls_config.hpp"

#include <openssl/ssl.h>

namespace tw {

IoResult<TlsClientConfig> make_tls_client_config() {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1) {
    return IoError{IoErrorKind::tls, "TLS 1.2 and 1.3 are not available"};
  }
  // Both matter for TLS 1.2 only, as TLS 1.3 has neither.
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return io_error_from(ec);
  // With verification off, an OpenSSL client completes the handshake even when the chain fails.
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return io_error_from(ec);
  return TlsClientConfig{std::move(context)};
}

}  // namespace tw
