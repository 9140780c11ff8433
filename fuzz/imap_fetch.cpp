// FETCH responses through the shared-buffer parser and the record readers;
// records read straight from the bytes must equal those of the built values.
// Input: responses separated by 0xFF bytes. In a response, a 0x01 byte is
// replaced by a literal of 4096 + 97 * (the next byte) bytes, so bodies past
// the slicing threshold appear although the fuzzer's inputs are short. Every
// kept body is read after the responses themselves are gone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/fetch.hpp"
#include "imap/parse.hpp"

namespace {

std::string expand(std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] != '\x01') {
      out += piece[i];
      continue;
    }
    const std::size_t extra = i + 1 < piece.size() ? static_cast<unsigned char>(piece[++i]) : 0;
    const std::size_t length = 4096 + 97 * extra;
    out += '{' + std::to_string(length) + "}\r\n";
    for (std::size_t k = 0; k < length; ++k) out += static_cast<char>('a' + (k * 7 + extra) % 26);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<tw::ImapResponse> responses;
  std::vector<tw::ImapToken> tokens;
  std::size_t start = 0;
  while (start <= input.size() && responses.size() < 64) {
    const std::size_t end = std::min(input.find('\xff', start), input.size());
    auto bytes = std::make_shared<const std::string>(expand(input.substr(start, end - start)));
    const auto scanned = tw::fetch_record_from_bytes(*bytes, tokens, &bytes);
    if (auto response = tw::parse_response(bytes)) {
      if (scanned != tw::parse_fetch_item(*response)) std::abort();
      responses.push_back(std::move(*response));
    } else if (scanned) {
      std::abort();
    }
    start = end + 1;
  }
  for (const auto& response : responses) {
    if (const auto* data_response = response.data()) (void)tw::collect_flags(data_response->vals);
    (void)tw::parse_fetch_item(response);
  }
  std::vector<tw::FetchRecord> records = tw::collect_fetch_records(std::move(responses));
  responses.clear();
  unsigned sum = 0;
  for (const auto& record : records) {
    if (record.uid == 0) std::abort();
    if (record.body) {
      for (const char c : record.body->view()) sum += static_cast<unsigned char>(c);
    }
    for (const auto& flag : record.flags) sum += static_cast<unsigned>(flag.size());
  }
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
