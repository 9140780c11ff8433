/*
 * Finds embedded files by path, unpacks them and hands them out in two forms: a complete answer
 * with status and headers, or HTML text with the policy written into it. Both ways run through the
 * table lookup and then decompress_file, and nothing is cached, so each call unpacks the file
 * again. serve_asset tells an unknown path (404) from a file that fails to unpack (500), while
 * page_document answers both with an empty optional.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

namespace tw {

const EmbeddedFile* AssetTable::find(std::string_view path) const {
  for (const EmbeddedFile& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

Result<std::string> decompress_file(const EmbeddedFile& file) {
  // One spare byte lets a stream that is longer than recorded show itself.
  std::string out(file.size + 1, '\0');
  // Holds the room available before the call and the bytes written after it. For a recorded size
  // of 10 the room is 11: a stream of 11 bytes decodes and fails the length check below, one of 12
  // does not fit and counts as damaged.
  std::size_t decoded = out.size();
  const auto status = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(),
                                              &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS) {
    return command_error_new(ErrorCode::unknown,
                             "embedded file " + std::string(file.path) + " is damaged");
  }
  if (decoded != file.size) {
    return command_error_new(ErrorCode::unknown,
                             "embedded file " + std::string(file.path) + " has the wrong length");
  }
  out.resize(decoded);
  return out;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view content_security_policy,
                          std::string_view path) {
  AssetResponse response;
  response.headers = {
      {"Content-Security-Policy", std::string(content_security_policy)},
      {"X-Content-Type-Options", "nosniff"},
  };
  const EmbeddedFile* file = table.find(path);
  if (file == nullptr) {
    response.status = 404;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return response;
  }
  auto bytes = decompress_file(*file);
  if (!bytes) {
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return response;
  }
  response.status = 200;
  response.headers.emplace_back("Content-Type", std::string(file->content_type));
  response.body = std::move(bytes).value();
  return response;
}

namespace {

// Escapes text for an attribute in double quotes, so the single quotes of a policy such as 'self'
// can stay as they are.
std::string attribute_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> page_document(const AssetTable& table, std::string_view content_security_policy,
                                         std::string_view path) {
  const EmbeddedFile* file = table.find(path);
  if (file == nullptr || !file->content_type.starts_with("text/html")) return std::nullopt;
  auto bytes = decompress_file(*file);
  if (!bytes) return std::nullopt;
  std::string page = std::move(bytes).value();
  constexpr std::string_view HEAD = "<head>";
  const std::size_t head = page.find(HEAD);
  // The search is for the exact text, so a head element with attributes or in capitals also ends
  // here.
  if (head == std::string::npos) return std::nullopt;
  page.insert(head + HEAD.size(), "\n    <meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                      attribute_text(content_security_policy) + "\" />");
  return page;
}

}  // namespace tw
