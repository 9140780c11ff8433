// Strings are scanned several bytes at a time; every byte that needs a
// closer look must be found at whatever offset it stands.

#include <gtest/gtest.h>

#include <string>

#include "records/record.hpp"

namespace tw {
namespace {

TEST(StringScan, SpecialByteAtEveryOffset) {
  struct Case {
    std::string special;  // as it stands in the JSON text
    std::string decoded;  // empty: the text must be refused
  };
  const Case cases[] = {
      {"\\\"", "\""},      {"\\\\", "\\"},        {"\\n", "\n"},      {"\\u00e4", "\u00E4"},
      {"\u00E4", "\u00E4"}, {"\U0001F600", "\U0001F600"}, {"\x7F", "\x7F"}, {"~", "~"},
      {" ", " "},          {"\x1F", ""},          {"\n", ""},         {std::string(1, '\0'), ""},
      {"\xFF", ""},        {"\xC3", ""},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 18; ++before) {
      for (std::size_t after : {0, 1, 7, 9}) {
        const std::string text = "\"" + std::string(before, 'a') + c.special + std::string(after, 'b') + "\"";
        const auto result = json::parse<std::string>(text);
        if (c.decoded.empty()) {
          EXPECT_FALSE(result.ok()) << before << " " << after << " " << text;
        } else {
          ASSERT_TRUE(result.ok()) << text << ": " << result.error();
          EXPECT_EQ(*result, std::string(before, 'a') + c.decoded + std::string(after, 'b'));
        }
      }
    }
  }
}

TEST(StringScan, UnterminatedAtEveryLength) {
  for (std::size_t n = 0; n < 20; ++n) {
    const auto result = json::parse<std::string>("\"" + std::string(n, 'x'));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "EOF while parsing a string at line 1 column " + std::to_string(n + 1));
  }
}

}  // namespace
}  // namespace tw
