#include "contacts/unicode_text.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(UnicodeText, TrimsWhiteSpacePropertyOnly) {
  EXPECT_EQ(trim_white_space("\u00a0\u2003\t a b \u3000\u0085\n"), "a b");
  // Zero-width space and BOM are format characters, not white space.
  EXPECT_EQ(trim_white_space("\u200b a \ufeff"), "\u200b a \ufeff");
  EXPECT_EQ(trim_white_space(" \t "), "");
}

TEST(UnicodeText, LowerCasesFully) {
  EXPECT_EQ(lowercase_full("\u00c4RGER.PDF"), "\u00e4rger.pdf");
  // U+0130 lower-cases to "i" followed by a combining dot above.
  EXPECT_EQ(lowercase_full("\u0130"), "i\u0307");
  EXPECT_EQ(lowercase_full("\u03a3\u0391\u03a3"), "\u03c3\u03b1\u03c2");
}

TEST(UnicodeText, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(to_valid_utf8("a\xff" "b\xc3"), "a\ufffd" "b\ufffd");
  EXPECT_EQ(lowercase_full("A\xff"), "a\ufffd");
}

}  // namespace
}  // namespace tw
