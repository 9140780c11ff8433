/*
 * Checks that is_internal_url goes by the scheme: tarnwick in upper or lower case and about pass,
 * while web, file, script, data and mail addresses do not. A bare "tarnwick" or a leading colon
 * has no scheme to match. asset_url puts an asset path behind the tarnwick scheme and host.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/app.hpp"

namespace tw {
namespace {

TEST(IsInternalUrl, AcceptsOnlyTheAssetSchemeAndAbout) {
  struct Case {
    const char* url;
    bool internal;
  };
  const std::vector<Case> cases = {
      {"tarnwick://localhost/index.html", true},
      {"TARNWICK://localhost/index.html", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"https://example.com/", false},
      {"http://tarnwick.localhost/index.html", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"mailto:a@b.c", false},
      {"tarnwick", false},
      {":about", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_internal_url(c.url), c.internal) << c.url;
  EXPECT_EQ(asset_url("/index.html"), "tarnwick://localhost/index.html");
}

}  // namespace
}  // namespace tw
