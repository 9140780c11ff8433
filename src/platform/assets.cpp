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

}  // namespace tw
