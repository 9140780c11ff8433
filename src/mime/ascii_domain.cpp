/*
 * Passes ASCII domains through unchanged, the empty one included, and has GMime convert the others
 * as part of a made-up address.
 */
#include "mime/ascii_domain.hpp"

#include <gmime/gmime.h>

#include "mime/gmime.hpp"

namespace tw {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, such bytes are negative and would pass without the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ascii_domain(std::string_view domain) {
  if (is_ascii(domain)) return std::string(domain);
  mime::ensure_gmime();
  const std::string whole = "x@" + std::string(domain);
  auto mailbox = mime::adopt(internet_address_mailbox_new(nullptr, whole.c_str()));
  const char* converted = internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(mailbox.get()));
  const std::string_view text = converted != nullptr ? converted : "";
  // Just "x@" means the domain came out empty.
  if (!text.starts_with("x@") || text.size() == 2 || !is_ascii(text)) return std::nullopt;
  return std::string(text.substr(2));
}

}  // namespace tw
