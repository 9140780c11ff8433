#pragma once
// Semantic versions as release feeds write them ("1.0.0-beta.6", optionally
// with a leading "v" and build metadata), ordered by the semantic-versioning
// precedence rules.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
};

// Nothing for a text that is not a version (also for leading zeros in
// numbers, empty identifiers or numbers too large to hold).
std::optional<SemVer> parse_version(std::string_view text);

// Build metadata plays no part; a pre-release sorts before its release.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace tw
