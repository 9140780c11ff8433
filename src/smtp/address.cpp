/*
 * Checks an address before it is used in the SMTP envelope and builds the form that is sent. The
 * check returns the first problem found as a short text, or nothing when the address will do. Both
 * public functions split at the last "@" and map the domain with ascii_domain, so what is checked
 * is what envelope_mailbox later writes.
 */
#include "smtp/address.hpp"

#include <arpa/inet.h>

#include <string>

#include "imap/text.hpp"
#include "mime/ascii_domain.hpp"

namespace tw {

namespace {

bool is_atext(unsigned char c) {
  // Bytes beyond ASCII pass here; envelope_address_problem refuses them in the user part by its
  // own is_ascii test.
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = 0;
  for (char c : text) {
    if (c == '.') {
      // Two dots in a row would leave an empty atom, as in "a..b".
      if (previous == '.') return false;
    } else if (!is_atext(static_cast<unsigned char>(c))) {
      return false;
    }
    previous = c;
  }
  return true;
}

bool is_quoted_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '"') return false;
    if (c == '\\') {
      // A backslash takes the next character with it. If it is the last one inside, it escapes the
      // closing quote and the string never ends.
      if (++i == inner.size()) return false;
    }
  }
  return true;
}

bool is_host_name(std::string_view domain) {
  // One final dot, the DNS root, is allowed: "example.org." passes, while "example.org.." leaves
  // an empty label and fails.
  if (domain.ends_with('.')) domain.remove_suffix(1);
  if (domain.empty() || domain.size() > 253) return false;
  while (true) {
    const std::size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const auto b = static_cast<unsigned char>(c);
      const bool ok = b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      b == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_address_literal(std::string_view domain) {
  if (domain.size() < 3 || domain.front() != '[' || domain.back() != ']') return false;
  const std::string inner(domain.substr(1, domain.size() - 2));
  // Sixteen bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buffer[16];
  // The 5 skips the "IPv6:" prefix, so "[IPv6:::1]" is parsed as "::1".
  if (inner.starts_with("IPv6:")) return ::inet_pton(AF_INET6, inner.c_str() + 5, buffer) == 1;
  return ::inet_pton(AF_INET, inner.c_str(), buffer) == 1;
}

}  // namespace

std::optional<std::string_view> envelope_address_problem(std::string_view address) {
  if (text_from_bytes(address) != address) return "Invalid input";
  for (char c : address) {
    const auto b = static_cast<unsigned char>(c);
    // A CR or LF would end the SMTP command line in the middle of the address.
    if (b < 0x20 || b == 0x7f) return "Invalid input";
  }
  if (address.find_first_of("<>") != std::string_view::npos) return "Unbalanced angle bracket";
  // The last "@" splits, as a quoted user may hold one: "a@b"@example.org with its quotes has the
  // domain example.org.
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return "Missing domain or user";
  const std::string_view user = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if ((!is_dot_atom(user) && !is_quoted_string(user)) || !is_ascii(user)) return "Invalid email user";
  // A literal is done here, since its brackets and colons would fail the host name test.
  if (is_address_literal(domain)) return std::nullopt;
  if (!is_host_name(domain)) return "Invalid email domain";
  // The ASCII form is what goes between the brackets, and mapping to it
  // turns some characters beyond ASCII into ASCII ones no host name holds
  // (a fullwidth ">", "@" or "=", the ideographic space): it must be a host
  // name of its own.
  const auto ascii = ascii_domain(domain);
  if (!ascii || !is_host_name(*ascii)) return "Invalid email domain";
  return std::nullopt;
}

// Only the domain is rewritten; the user part stays byte for byte. Without an "@", or when the
// domain cannot be mapped, the address comes back unchanged, so envelope_address_problem has to be
// asked first.
std::string envelope_mailbox(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  const auto domain = ascii_domain(address.substr(at + 1));
  if (!domain) return std::string(address);
  return std::string(address.substr(0, at + 1)) + *domain;
}

}  // namespace tw
