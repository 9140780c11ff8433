/*
 * Fetches an https address and follows its redirects, one connection per request. https_get parses
 * the address, then lets fetch_once connect, start TLS, send the request and feed the answer to an
 * HttpResponseReader. A redirect comes back as a Hop with a location, which redirect_target turns
 * into the next address under the same rules as the first. Any other answer ends the loop.
 */
#include "updater/https_get.hpp"

#include <charconv>

#include "net/server_name.hpp"
#include "net/stream.hpp"
#include "updater/http_response.hpp"

namespace tw {
namespace {

namespace asio = boost::asio;
CommandError unknown(std::string detail) { return command_error_new(ErrorCode::unknown, std::move(detail)); }

// Kinds other than tls and timeout count as unreachable. An empty system text becomes an error
// without detail.
CommandError from_io(const IoError& error) {
  ErrorCode code = ErrorCode::unreachable;
  if (error.kind == IoErrorKind::tls) code = ErrorCode::tls;
  if (error.kind == IoErrorKind::timeout) code = ErrorCode::timeout;
  if (error.text.empty()) return CommandError{code, std::nullopt};
  return command_error_new(code, error.text);
}

// Admits the visible ASCII characters only. Blanks, CR and LF would break the request line apart;
// bytes from 0x80 up fail one of the two comparisons whether char is signed or not.
bool is_request_target_char(char c) { return c > 0x20 && c < 0x7f; }

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Only an IPv6 address holds a colon here, and parse_https_url took its brackets off. Host "::1"
// with port 8443 gives "[::1]:8443"; the default port 443 is left out.
std::string host_header(const HttpsUrl& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != 443) host += ":" + std::to_string(url.port);
  return host;
}

// The next address of a redirect: absolute (https only) or a path on the
// same server.
Result<HttpsUrl> redirect_target(const HttpsUrl& from, std::string_view location) {
  // A location that starts with "//" names another host, not a path, so it goes to
  // parse_https_url, which refuses it for lack of a scheme. So does a relative path such as
  // "next".
  if (location.starts_with("/") && !location.starts_with("//")) {
    for (const char c : location) {
      if (!is_request_target_char(c)) return unknown("the redirect address is not valid");
    }
    // Host and port carry over and only the target changes. The fragment is not part of a request:
    // "/a#b" becomes "/a".
    HttpsUrl next = from;
    next.target = std::string(location.substr(0, location.find('#')));
    return next;
  }
  return parse_https_url(location);
}

struct Hop {
  HttpsResponse response;
  std::optional<std::string> location;  // a redirect to follow
};

// Runs one request on its own connection. The parameters are references, which is sound because
// https_get awaits the call to its end while it holds the values.
asio::awaitable<Result<Hop>> fetch_once(const HttpsUrl& url, const TlsClientConfig& tls, const HttpsLimits& limits,
                                        const BodyProgress& progress) {
  auto connected = co_await NetStream::connect(url.host, url.port, limits.connect);
  if (!connected) co_return from_io(connected.error());
  NetStream stream = std::move(connected).value();
  auto secured = co_await with_deadline(limits.io, stream.start_tls(tls, url.host));
  // The outer result is empty when the time ran out; the inner one carries the failure of the
  // handshake itself.
  if (!secured) co_return from_io(deadline_expired());
  if (!*secured) co_return from_io(secured->error());

  auto written = co_await stream.write_all(http_get_request(host_header(url), url.target), limits.io);
  if (!written) co_return from_io(written.error());

  HttpResponseReader reader(limits.max_body);
  std::string buffer(16 * 1024, '\0');
  bool header_seen = false;
  std::size_t reported = 0;
  Hop hop;
  for (;;) {
    // The state is examined before each read, so bytes from the last feed are still reported when
    // they also complete the answer. The header comes first, because `started` must be called
    // before any `chunk`.
    if (reader.header_done() && !header_seen) {
      header_seen = true;
      hop.response.status = reader.status();
      const unsigned status = hop.response.status;
      const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      if (redirect) {
        hop.location = reader.location();
        // A redirect's own body is never waited for; the hop returns as soon as the header is
        // complete.
        if (!hop.location) co_return unknown("a redirect without an address");
        co_return hop;
      }
      // Other statuses return at once with an empty body, so callers judge them by the status
      // alone.
      if (status != 200) co_return hop;
      if (progress.started) progress.started(reader.content_length());
    }
    if (header_seen) {
      const std::size_t size = reader.body_size();
      // Reports growth, not totals: body sizes of 4096 and then 10000 give chunks of 4096 and
      // 5904. A round that only completed framing reports nothing.
      if (size > reported && progress.chunk) progress.chunk(size - reported);
      reported = size;
    }
    if (reader.done()) break;

    auto got = co_await stream.read_some(buffer.data(), buffer.size(), limits.io);
    if (!got) co_return from_io(got.error());
    // A read of zero bytes means that the peer closed the connection.
    auto fed = *got == 0 ? reader.feed_end() : reader.feed(std::string_view(buffer.data(), *got));
    if (!fed) co_return fed.error();
  }
  hop.response.body = reader.take_body();
  stream.close();
  co_return hop;
}

}  // namespace

Result<HttpsUrl> parse_https_url(std::string_view url) {
  constexpr std::string_view SCHEME = "https://";
  if (!iequals_prefix(url, SCHEME)) return unknown("only https addresses are allowed");
  url.remove_prefix(SCHEME.size());
  const auto authority_end = url.find_first_of("/?#");
  const std::string_view authority = url.substr(0, authority_end);
  std::string_view rest = authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
  // Looks at the authority only, so an "@" in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) return unknown("addresses with a user name are not allowed");

  HttpsUrl out;
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // The colons inside brackets belong to the IPv6 address; only what follows the "]" can be a
  // port. Without brackets the first colon splits, so "::1" leaves an empty host and is refused.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return unknown("the address's host is not valid");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return unknown("the address's host is not valid");
      port = after.substr(1);
      has_port = true;
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  if (host.empty() || server_name_kind(host) == ServerNameKind::invalid) {
    return unknown("the address's host is not valid");
  }
  if (has_port) {
    unsigned value = 0;
    // from_chars stops at the first character that is no digit, so the end has to be compared as
    // well: "80x" is refused, as are an empty port, 0 and 65536. Without a colon this block is
    // skipped and the port keeps its default of 443.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
      return unknown("the address's port is not valid");
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  out.host = std::string(host);
  rest = rest.substr(0, rest.find('#'));
  for (const char c : rest) {
    if (!is_request_target_char(c)) return unknown("the address holds characters that are not allowed");
  }
  if (rest.empty() || rest.front() == '?') {
    out.target = "/" + std::string(rest);
  } else {
    out.target = std::string(rest);
  }
  return out;
}

// The parameters are taken by value because a coroutine can outlive the caller's temporaries; its
// own copies last until it finishes.
asio::awaitable<Result<HttpsResponse>> https_get(std::string url, TlsClientConfig tls, HttpsLimits limits,
                                                 BodyProgress progress) {
  auto parsed = parse_https_url(url);
  if (!parsed) co_return parsed.error();
  HttpsUrl current = std::move(parsed).value();
  for (int hops = 0;; ++hops) {
    auto hop = co_await fetch_once(current, tls, limits, progress);
    if (!hop) co_return hop.error();
    if (!hop->location) co_return std::move(hop->response);
    // `hops` counts the redirects already followed. With a limit of 5, up to six requests are
    // sent, and a redirect in the sixth answer is an error.
    if (hops >= limits.max_redirects) co_return unknown("too many redirects");
    auto next = redirect_target(current, *hop->location);
    if (!next) co_return next.error();
    current = std::move(next).value();
  }
}

}  // namespace tw
