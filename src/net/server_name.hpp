#pragma once
// The name a TLS server must prove: a DNS name or an IP address.

#include <string_view>

namespace tw {

enum class ServerNameKind { dns, ip, invalid };

// Labels of letters, digits, "-" and "_" (1 to 63 bytes, no hyphen at either
// end), at most 253 bytes with one optional final dot, the last label not all
// digits; or an IPv4/IPv6 address in text form.
ServerNameKind server_name_kind(std::string_view host);

}  // namespace tw
