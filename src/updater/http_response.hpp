#pragma once
// The HTTP side of a GET without any I/O: the request text and a reader
// that takes the answer's bytes as they arrive (Boost.Beast's parser).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.hpp"

namespace tw {

// "GET target HTTP/1.1" with Host, a user agent, and Connection: close.
std::string http_get_request(std::string_view host_header, std::string_view target);

class HttpResponseReader {
 public:
  explicit HttpResponseReader(std::size_t max_body);
  ~HttpResponseReader();
  HttpResponseReader(const HttpResponseReader&) = delete;
  HttpResponseReader& operator=(const HttpResponseReader&) = delete;

  // Takes all of `bytes`, keeping what the parser cannot use yet. "tooLarge"
  // when the body passes the limit, "unknown" for an answer that is not HTTP.
  Result<void> feed(std::string_view bytes);
  // The connection ended: fine only where the answer may end that way.
  Result<void> feed_end();

  bool header_done() const;
  bool done() const;
  unsigned status() const;
  std::optional<std::string> location() const;
  std::optional<std::uint64_t> content_length() const;
  std::size_t body_size() const;
  std::string take_body();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw
