#pragma once
// The embedded files of the web interface and the answers the asset scheme
// gives for them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/error.hpp"

namespace tw {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::string_view content_type;
  std::span<const std::uint8_t> compressed;  // one Brotli stream
  std::size_t size = 0;                      // bytes after decompression
};

struct AssetTable {
  std::span<const EmbeddedFile> files;

  // Exact match only: no index fallback, no normalisation of "..", "//" or
  // case, so nothing but the listed paths is ever served.
  const EmbeddedFile* find(std::string_view path) const;
};

// The file's bytes; fails when the stream is damaged or its length differs
// from the recorded size.
Result<std::string> decompress_file(const EmbeddedFile& file);

struct AssetResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What the asset scheme answers for a request path. Every answer carries the
// page policy and forbids content sniffing; Content-Type is part of the
// header set because WebKit ignores a separately set type once headers are.
AssetResponse serve_asset(const AssetTable& table, std::string_view content_security_policy,
                          std::string_view path);

// The page document as the view loads it straight from memory, without a
// request to the asset scheme: that round trip through this process's main
// thread comes before anything else the page can fetch. A served document
// carries its policy in a header; this one carries it in a meta element,
// first in its head, so it holds before any other element is read. Empty when
// the path is not an HTML file of the table or has no head.
std::optional<std::string> page_document(const AssetTable& table, std::string_view content_security_policy,
                                         std::string_view path);

}  // namespace tw
