/*
 * Builds the text of a GET request and parses the answer from whatever pieces the caller receives.
 * Bytes go into feed, which passes them to the parser and keeps the unused rest for the next call;
 * feed_end tells the parser that the connection closed. The status and headers are meaningful once
 * header_done holds, the body once done holds. The reader serves one answer only.
 */
#include "updater/http_response.hpp"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>

namespace tw {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t HEADER_LIMIT = 16 * 1024;

}  // namespace

std::string http_get_request(std::string_view host_header, std::string_view target) {
  // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host_header);
  request.set(http::field::user_agent, "Tarnwick-Mail");
  request.set(http::field::accept, "*/*");
  // No connection is reused, so the server is asked to close after its answer.
  request.set(http::field::connection, "close");
  std::ostringstream head;
  head << request;
  return head.str();
}

struct HttpResponseReader::Impl {
  http::response_parser<http::string_body> parser;
  std::string pending;
};

HttpResponseReader::HttpResponseReader(std::size_t max_body) : impl_(std::make_unique<Impl>()) {
  // The limits have to be in place before the first byte is parsed. Eager mode lets one put go on
  // from the header into the body instead of stopping at the end of the header.
  impl_->parser.header_limit(HEADER_LIMIT);
  impl_->parser.body_limit(max_body);
  impl_->parser.eager(true);
}

HttpResponseReader::~HttpResponseReader() = default;

Result<void> HttpResponseReader::feed(std::string_view bytes) {
  auto& parser = impl_->parser;
  std::string& pending = impl_->pending;
  // A header line may be split between two reads, so new bytes are joined to the unused ones
  // before parsing.
  pending.append(bytes);
  while (!pending.empty() && !parser.is_done()) {
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    // Not a failure: the incomplete piece stays in `pending` until the next feed completes it.
    if (ec == http::error::need_more) break;
    if (ec == http::error::body_limit) return CommandError{ErrorCode::tooLarge, "the download is too large"};
    if (ec) return command_error_new(ErrorCode::unknown, "the server's answer is not valid HTTP: " + ec.message());
    // Without progress another round would see the same bytes again and never end.
    if (used == 0) break;
  }
  return {};
}

Result<void> HttpResponseReader::feed_end() {
  boost::beast::error_code ec;
  // Given the end before any byte, the parser reports a complete, empty
  // "200 OK" (or, with assertions on, stops the program): a connection
  // closed that early answered nothing.
  if (impl_->parser.got_some() && !impl_->parser.is_done()) impl_->parser.put_eof(ec);
  // With a Content-Length of 100 and 60 bytes received, the end is an error; a body sent without
  // any length is complete when the connection closes.
  if (ec || !impl_->parser.is_done()) {
    return command_error_new(ErrorCode::unknown, "the connection closed before the answer was complete");
  }
  return {};
}

bool HttpResponseReader::header_done() const { return impl_->parser.is_header_done(); }

bool HttpResponseReader::done() const { return impl_->parser.is_done(); }

unsigned HttpResponseReader::status() const { return impl_->parser.get().result_int(); }

std::optional<std::string> HttpResponseReader::location() const {
  const auto& response = impl_->parser.get();
  const auto found = response.find(http::field::location);
  if (found == response.end()) return std::nullopt;
  return std::string(found->value());
}

std::optional<std::uint64_t> HttpResponseReader::content_length() const {
  const auto length = impl_->parser.content_length();
  if (!length) return std::nullopt;
  return *length;
}

std::size_t HttpResponseReader::body_size() const { return impl_->parser.get().body().size(); }

// Moves the body out of the parser, so it is to be called once, after done and after the last use
// of body_size.
std::string HttpResponseReader::take_body() { return std::move(impl_->parser.get().body()); }

}  // namespace tw
