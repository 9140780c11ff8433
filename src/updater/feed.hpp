#pragma once
// The release feed ("latest.json"): the newest version, its notes and date,
// and per platform the package address and its minisign signature.
//
//   {"version": "1.0.1", "notes": "…", "pub_date": "2026-12-01T08:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
//
// The signature is the base64 text of the package's .sig file.

#include <string>
#include <string_view>

#include "records/error.hpp"

namespace tw {

struct FeedEntry {
  std::string version;
  std::string notes;     // empty when the feed has none
  std::string pub_date;  // as the feed writes it; empty when absent
  std::string url;
  std::string signature;
};

// The platform key of this build: "linux-" and the processor architecture.
std::string_view update_target();

// Picks the entry of "TARGET-KIND" (e.g. "linux-x86_64-appimage"), else of
// "TARGET". "unknown" with the reason when the feed is not valid JSON, lacks
// a field or has no entry for the platform.
Result<FeedEntry> parse_feed(std::string_view text, std::string_view target, std::string_view kind);

}  // namespace tw
