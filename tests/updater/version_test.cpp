/*
 * Checks parse_version and compare_versions together: order() parses two texts and compares them,
 * and the tests walk an ascending list and a set of texts that must not parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/version.hpp"

namespace tw {
namespace {

std::strong_ordering order(const char* a, const char* b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  EXPECT_TRUE(va && vb) << a << " / " << b;
  return compare_versions(*va, *vb);
}

TEST(Version, OrdersByPrecedence) {
  // Each entry is lower than the next one.
  const std::vector<const char*> ascending = {
      "0.9.9",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.6", "1.0.0-beta.10", "1.0.0-beta.11",    "1.0.0-rc.1",
      "1.0.0",        "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0",
  };
  // Each neighbouring pair is compared both ways. Numeric parts go by value, so beta.6 comes
  // before beta.10 although "10" sorts first as text.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_EQ(order(ascending[i], ascending[i + 1]), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(order(ascending[i + 1], ascending[i]), std::strong_ordering::greater);
  }
  // Neither a leading "v" nor the build part after "+" takes part in the order.
  EXPECT_EQ(order("v1.0.0-beta.6", "1.0.0-beta.6+build.7"), std::strong_ordering::equal);
}

TEST(Version, RefusesWhatIsNoVersion) {
  // Covers missing, extra and empty parts, leading zeros, stray characters, and a number too large
  // for 64 bits.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-beta..1",
                           "1.0.0-01", "1.0.0-b_eta", "1.0.0+", "a.b.c", "1.0.0 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
  const auto parsed = parse_version("1.0.0-beta.6");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pre_release, (std::vector<std::string>{"beta", "6"}));
}

}  // namespace
}  // namespace tw
