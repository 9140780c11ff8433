#pragma once
// The ASCII form of a domain name, as GMime writes it into address headers.

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The domain as it stands when it is ASCII, else converted to A-labels
// ("xn--"); none when it has no such form.
std::optional<std::string> ascii_domain(std::string_view domain);

}  // namespace tw
