#include "net/tls_probe.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <string>

#include "net/server_name.hpp"

namespace tw {

namespace asio = boost::asio;

namespace {

// The hello the shared configuration opens a handshake with (TLS 1.2 and
// 1.3, the server name as SNI), taken from a client that writes into memory.
std::string client_hello(const TlsClientConfig& config, std::string_view server_name) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(config.context->native_handle()), SSL_free);
  if (!ssl) return {};
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return {};
  }
  SSL_set_bio(ssl.get(), in, out);
  SSL_set_connect_state(ssl.get());
  const std::string name(server_name);
  if (server_name_kind(name) == ServerNameKind::dns) SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  // Stops at once for want of the server's answer, with the hello written.
  SSL_do_handshake(ssl.get());
  ERR_clear_error();
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  if (size <= 0 || data == nullptr) return {};
  return std::string(data, static_cast<std::size_t>(size));
}

Clock::duration left_until(Clock::time_point deadline) {
  return std::max(deadline - Clock::now(), Clock::duration::zero());
}

// A TLS server answers a hello with a handshake record (its hello) or an
// alert record; either begins with its content type, then the major version 3.
asio::awaitable<bool> answers_in_tls(const NetStream& stream, const TlsClientConfig& config,
                                     std::string_view server_name, Clock::time_point deadline) {
  const std::string hello = client_hello(config, server_name);
  if (hello.empty()) co_return false;
  auto connected = co_await stream.connect_again(left_until(deadline));
  if (!connected) co_return false;
  NetStream probe = std::move(connected).value();
  auto sent = co_await probe.write_all(hello, left_until(deadline));
  if (!sent) co_return false;
  unsigned char head[2] = {0, 0};
  std::size_t got = 0;
  while (got < sizeof head) {
    auto read = co_await probe.read_some(reinterpret_cast<char*>(head) + got, sizeof head - got,
                                         left_until(deadline));
    if (!read || *read == 0) break;
    got += *read;
  }
  probe.close();
  constexpr unsigned char ALERT = 21;
  constexpr unsigned char HANDSHAKE = 22;
  co_return got == sizeof head && (head[0] == ALERT || head[0] == HANDSHAKE) && head[1] == 3;
}

}  // namespace

asio::awaitable<IoResult<bool>> silent_port_expects_tls(NetStream& stream, const TlsClientConfig& config,
                                                        std::string_view server_name, Clock::time_point give_up,
                                                        TlsProbeLimits limits) {
  const auto probe_at = Clock::now() + limits.after;
  if (probe_at >= give_up) co_return false;
  auto spoke = co_await stream.wait_readable(probe_at);
  if (!spoke) co_return std::move(spoke).error();
  if (*spoke) co_return false;
  co_return co_await answers_in_tls(stream, config, server_name, std::min(Clock::now() + limits.probe, give_up));
}

}  // namespace tw
