/*
 * Classifies a host by trying the address parser first and the DNS label rules only when that
 * fails.
 */
#include "net/server_name.hpp"

#include <boost/asio/ip/address.hpp>

#include <string>

namespace tw {

namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_dns_name(std::string_view name) {
  // Drops one dot only: "a.b." passes, while "a.." still ends in an empty label and fails.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  bool last_all_digits = false;
  while (true) {
    const auto dot = name.find('.');
    const auto label = name.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    last_all_digits = true;
    for (char c : label) {
      if (!is_label_char(c)) return false;
      if (c < '0' || c > '9') last_all_digits = false;
    }
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return !last_all_digits;
}

}  // namespace

ServerNameKind server_name_kind(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(host), ec);
  if (!ec) return ServerNameKind::ip;
  return is_dns_name(host) ? ServerNameKind::dns : ServerNameKind::invalid;
}

}  // namespace tw
