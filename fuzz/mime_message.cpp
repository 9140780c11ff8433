// Any bytes as a fetched message: parsing, the detail, every attachment and
// the summary must neither crash nor hang, and every text they give must be
// valid UTF-8, so that the detail's JSON always reads back as written.
// The header value decoders must agree with GMime's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "imap/fetch.hpp"
#include "mime/attachments.hpp"
#include "mime/detail.hpp"
#include "mime/header_block.hpp"
#include "mime/parsed_message.hpp"
#include "mime/summary.hpp"
#include "records/detail.hpp"
#include "records/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto parsed = tw::parse_message(bytes)) {
    const auto detail = tw::build_message_detail({"a", "INBOX", 1}, *parsed, {"\\flagged"});
    std::string json;
    tw::serialize_message_detail(json, detail);
    if (!tw::is_valid_utf8(json)) std::abort();
    auto back = tw::parse_message_detail(json);
    if (!back.ok() || *back != detail) std::abort();
    // Each attachment is handed out unless its content cannot be decoded whole.
    for (std::size_t k = 0; k < parsed->attachments().size(); ++k) {
      const bool whole = parsed->parts()[parsed->attachments()[k]].whole;
      if (tw::attachment_at(*parsed, k).ok() != whole) std::abort();
    }
    if (tw::attachment_at(*parsed, parsed->attachments().size()).ok()) std::abort();
  }
  tw::FetchRecord record;
  record.uid = 1;
  record.body = tw::ImapBytes(std::string(bytes));
  const auto summary = tw::build_message_summary("a", "INBOX", record);
  if (summary.date.size() != 24) std::abort();
  // The same bytes as one header value: the decoders' own reading of the
  // usual forms must give what GMime alone gives.
  const std::string value = tw::unfold_header_value(bytes);
  if (tw::decode_header_text(value) != tw::decode_header_text_by_gmime(value)) std::abort();
  const auto addresses = tw::decode_addresses_by_gmime(value);
  if (tw::decode_addresses(value) != addresses || tw::decode_field_addresses(bytes) != addresses) std::abort();
  const auto ids = tw::decode_message_ids_by_gmime(value);
  if (tw::decode_message_ids(value) != ids || tw::decode_field_message_ids(bytes) != ids) std::abort();
  const auto seconds = tw::decode_header_date_by_gmime(value);
  if (tw::decode_header_date(value) != seconds || tw::decode_field_date(bytes) != seconds) std::abort();
  return 0;
}
