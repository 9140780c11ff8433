#include "records/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace tw {
namespace {

TEST(Unicode, TrimRemovesWhiteSpacePropertyAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      // The information separators are not White_Space, nor are other controls.
      {"\x1C\x1F\x08x\x1F\x7F", "\x1C\x1F\x08x\x1F\x7F"},
      // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
      {"\u0085\u00A0\u1680\u2000x\u200A\u2028\u2029\u202F\u205F\u3000", "x"},
      // Zero-width space and byte-order mark are not White_Space.
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      {"\u00A0\u00E4\u00A0", "\u00E4"},
      // An invalid byte is not white space and stops the trim.
      {" \xFF ", "\xFF"},
      {" \xC3", "\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Unicode, WhiteSpaceIsIcusWhiteSpacePropertyForEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0)
        << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_FALSE(is_white_space(0x110000));
  EXPECT_FALSE(is_white_space(0xFFFFFFFF));
}

TEST(Unicode, FullLowerCasing) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"John.DOE@Example.COM", "john.doe@example.com"},
      {"\u00C4RGER@M\u00DCNCHEN.DE", "\u00E4rger@m\u00FCnchen.de"},
      // Full mapping: U+0130 becomes i followed by a combining dot above.
      {"\u0130", "i\u0307"},
      // Final sigma depends on context.
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      {"\u0391\u03A3\u0391", "\u03B1\u03C3\u03B1"},
      // Root locale: a capital I is i whatever the user's language.
      {"I", "i"},
      {"\u00DF", "\u00DF"},
      {"REPORT.PDF", "report.pdf"},
      {"bad\xFFX", "bad\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
  EXPECT_EQ(trim_and_lower("  Max@EXAMPLE.org\u3000"), "max@example.org");
}

TEST(Unicode, CharacterCountedTruncation) {
  // "aä€😀": 1-, 2-, 3- and 4-byte characters.
  const std::string_view mixed = "a\u00E4\u20AC\U0001F600";
  EXPECT_EQ(count_chars(mixed), 4u);
  struct Case {
    std::string_view in;
    std::size_t max;
    std::string_view out;
  };
  const Case cases[] = {
      {mixed, 0, ""},
      {mixed, 1, "a"},
      {mixed, 2, "a\u00E4"},
      {mixed, 3, "a\u00E4\u20AC"},
      {mixed, 4, mixed},
      {mixed, 100, mixed},
      {"", 3, ""},
      // Invalid bytes count one each and are never merged with what follows.
      {"\xFF\xFE" "abc", 3, "\xFF\xFE" "a"},
      {"\xE2\x82" "x", 1, "\xE2"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.in, c.max), c.out) << c.in << " " << c.max;
  EXPECT_EQ(count_chars("\xFF\xFE" "abc"), 5u);
  EXPECT_EQ(count_chars(std::string(150, 'x') + "\u00E4"), 151u);
}

TEST(Unicode, DecodingAndEncodingCharacters) {
  struct Case {
    std::string_view in;
    std::u32string chars;
    bool valid;
  };
  const Case cases[] = {
      {"", U"", true},
      {"a\u00E4\u20AC\U0001F600", U"a\u00E4\u20AC\U0001F600", true},
      // Each invalid byte reads as one U+FFFD, as count_chars counts it.
      {"\xE2\x82" "x", U"\uFFFD\uFFFDx", false},
      {"\xFF", U"\uFFFD", false},
      // Overlong forms and encoded surrogates are invalid.
      {"\xC0\xAF", U"\uFFFD\uFFFD", false},
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
  };
  for (const auto& c : cases) {
    std::u32string chars;
    std::string again;
    for_each_char(c.in, [&](char32_t ch) {
      chars += ch;
      append_utf8(again, ch);
    });
    EXPECT_EQ(chars, c.chars) << c.in;
    EXPECT_EQ(chars.size(), count_chars(c.in)) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    if (c.valid) {
      EXPECT_EQ(again, c.in);
    }
  }
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
}

TEST(Unicode, ControlCharacters) {
  for (char32_t c : {U'\0', U'\x1F', U'\x7F', U'\x85', U'\x9F'}) EXPECT_TRUE(is_control(c)) << unsigned(c);
  for (char32_t c : {U' ', U'~', U'\xA0', U'\u200B'}) EXPECT_FALSE(is_control(c)) << unsigned(c);
}

}  // namespace
}  // namespace tw
