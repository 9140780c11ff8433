/*
 * Checks text_from_bytes, which must turn broken UTF-8 into valid text, and trim_unicode_space,
 * which must strip Unicode blanks from both ends.
 */
#include "imap/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// U+FFFD, the replacement character, spelled as its three UTF-8 bytes.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(TextFromBytes, MaximalSubpartsBecomeOneReplacementEach) {
  // Some literals are split, as in "\x80" "b": b is a hex digit, so unsplit it would be read as
  // part of the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {FFFD, FFFD},
      {"a\x80" "b", "a" + FFFD + "b"},
      {"\xC3", FFFD},
      {"\xC3(", FFFD + "("},
      // A truncated three-byte sequence is one maximal subpart.
      {"\xE2\x82", FFFD},
      {"\xE2\x82(", FFFD + "("},
      // Surrogates and overlong forms: every byte stands alone.
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},
      {"\xC0\xAF", FFFD + FFFD},
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      {"\xF5", FFFD},
      {"\xFF\xFE", FFFD + FFFD},
      // The Unicode Standard's own example.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_from_bytes(in), out) << in;
}

TEST(TrimUnicodeSpace, StripsBothEnds) {
  EXPECT_EQ(trim_unicode_space(" \t done \xC2\xA0"), "done");
  // U+3000 leads and U+2028 trails; both go, while the inner space stays.
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80" "a b\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_unicode_space(""), "");
}

}  // namespace
}  // namespace tw
