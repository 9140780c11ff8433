#pragma once
// A small HTTPS GET for the release feed and update packages: HTTP/1.1 over
// the shared TLS stream, responses read by Boost.Beast's parser. Only https
// addresses are fetched, redirects included, and the server's certificate is
// always verified.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "async/deadline.hpp"
#include "net/tls_config.hpp"
#include "records/error.hpp"

namespace tw {

struct HttpsUrl {
  std::string host;
  std::uint16_t port = 443;
  std::string target;  // path and query, at least "/"
};

// Refuses every scheme but https, user information, fragments' absence of a
// host and bytes that do not belong in a request line.
Result<HttpsUrl> parse_https_url(std::string_view url);

struct HttpsLimits {
  Clock::duration connect = std::chrono::seconds(15);
  Clock::duration io = std::chrono::seconds(30);  // each read and write
  std::size_t max_body = 1 << 20;
  int max_redirects = 5;
};

// Reports the body of the final response while it arrives: started once
// with the announced length (none without one), then each received chunk.
struct BodyProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
};

struct HttpsResponse {
  unsigned status = 0;
  std::string body;
};

// Connection failures carry "unreachable", "timeout" or "tls"; a body over
// the limit "tooLarge"; everything else "unknown" with the reason.
boost::asio::awaitable<Result<HttpsResponse>> https_get(std::string url, TlsClientConfig tls, HttpsLimits limits,
                                                        BodyProgress progress = {});

}  // namespace tw
