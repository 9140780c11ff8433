/*
 * Checks parse_feed on JSON given as text: one well-formed feed must yield the entry for the asked
 * platform and installation kind, and a row of defective feeds must be refused. Nothing is fetched
 * here, so the URLs matter only as strings to compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/feed.hpp"

namespace tw {
namespace {

constexpr const char* FEED = R"({
  "version": "1.0.1",
  "notes": "Fixes",
  "pub_date": "2026-12-01T08:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://example.test/plain.AppImage", "signature": "c2ln"},
    "linux-x86_64-appimage": {"url": "https://example.test/app.AppImage", "signature": "YXBw"}
  }
})";

TEST(Feed, ReadsTheEntryOfThisPlatform) {
  // The entry for platform and kind together, linux-x86_64-appimage, wins over plain linux-x86_64.
  // The two differ in url and signature, so a wrong pick shows.
  const auto entry = parse_feed(FEED, "linux-x86_64", "appimage");
  ASSERT_TRUE(entry) << format_command_error(entry.error());
  EXPECT_EQ(entry->version, "1.0.1");
  EXPECT_EQ(entry->notes, "Fixes");
  EXPECT_EQ(entry->pub_date, "2026-12-01T08:00:00Z");
  EXPECT_EQ(entry->url, "https://example.test/app.AppImage");
  EXPECT_EQ(entry->signature, "YXBw");

  // A kind without an entry of its own falls back to the platform's.
  const auto plain = parse_feed(FEED, "linux-x86_64", "deb");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->url, "https://example.test/plain.AppImage");
}

TEST(Feed, RefusesFeedsWithoutWhatAnUpdateNeeds) {
  // The first three are not a complete JSON object. Each of the rest has a single defect, such as
  // a numeric version or an entry that is a bare string, so no other rule can cause the refusal.
  const std::vector<const char*> feeds = {
      "",
      "[]",
      "{\"version\": \"1.0.1\"",
      R"({"platforms": {"linux-x86_64": {"url": "https://a/b", "signature": "c2ln"}}})",
      R"({"version": 1, "platforms": {"linux-x86_64": {"url": "https://a/b", "signature": "c2ln"}}})",
      R"({"version": "1.0.1"})",
      R"({"version": "1.0.1", "platforms": {"linux-aarch64": {"url": "https://a/b", "signature": "c2ln"}}})",
      R"({"version": "1.0.1", "platforms": {"linux-x86_64": {"url": "https://a/b"}}})",
      R"({"version": "1.0.1", "platforms": {"linux-x86_64": {"signature": "c2ln"}}})",
      R"({"version": "1.0.1", "platforms": {"linux-x86_64": "https://a/b"}})",
  };
  for (const char* feed : feeds) EXPECT_FALSE(parse_feed(feed, "linux-x86_64", "appimage")) << feed;
}

}  // namespace
}  // namespace tw
