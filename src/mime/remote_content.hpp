#pragma once
// Whether HTML loads anything from the network: an src, srcset, background
// or poster attribute, a CSS url() or an @import naming an http(s) or
// protocol-relative URL.

#include <re2/re2.h>

#include <string_view>

namespace tw {

// Compiled on first use, shared read-only by every thread afterwards. RE2
// runs in time linear in the input, whatever the HTML holds.
const re2::RE2& remote_content_regex();

bool has_remote_content(std::string_view html);

}  // namespace tw
