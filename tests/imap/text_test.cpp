#include "imap/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(TextFromBytes, MaximalSubpartsBecomeOneReplacementEach) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {R, R},
      {"a\x80" "b", "a" + R + "b"},
      {"\xC3", R},
      {"\xC3(", R + "("},
      // A truncated three-byte sequence is one maximal subpart.
      {"\xE2\x82", R},
      {"\xE2\x82(", R + "("},
      // Surrogates and overlong forms: every byte stands alone.
      {"\xED\xA0\x80", R + R + R},
      {"\xC0\xAF", R + R},
      {"\xE0\x80\xAF", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF5", R},
      {"\xFF\xFE", R + R},
      // The Unicode Standard's own example.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_from_bytes(in), out) << in;
}

TEST(TrimUnicodeSpace, StripsBothEnds) {
  EXPECT_EQ(trim_unicode_space(" \t done \xC2\xA0"), "done");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80" "a b\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_unicode_space(""), "");
}

}  // namespace
}  // namespace tw
