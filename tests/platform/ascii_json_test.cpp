#include <gtest/gtest.h>

#include <string>

#include "platform/ascii_json.hpp"

namespace tw {
namespace {

TEST(EscapeNonAscii, WritesCharactersOutsideAsciiAsEscapes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"a":"plain","n":[1,true,null]})", R"({"a":"plain","n":[1,true,null]})"},
      {"\"J\xC3\xBCrgen M\xC3\xBCller\"", R"("J\u00fcrgen M\u00fcller")"},
      {"\"\xE2\x80\x93 \xC4\x90or\xC4\x91\"", R"("\u2013 \u0110or\u0111")"},
      // Above U+FFFF: a surrogate pair, as JSON.parse reads it back.
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {"\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", R"("\uffff\udbff\udfff")"},
      // At the very start and end, and between runs of ASCII.
      {"\xC3\xA9\"a\" \xE2\x80\x93 b\xF0\x9F\x98\x80", R"(\u00e9"a" \u2013 b\ud83d\ude00)"},
      // Escapes already in the text stay as they are.
      {R"("a\"b\\\u00e9")", R"("a\"b\\\u00e9")"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    escape_non_ascii(text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(EscapeNonAscii, LeavesTextThatIsNotUtf8AsItIs) {
  const std::string broken[] = {
      "\"ok \xC3\xA9 then \xFF\"",     // a byte that never starts a character
      "\"\xC3\"",                      // cut short
      "\"\xC0\xAF\"",                  // overlong
      "\"\xED\xA0\x80\"",              // a lone surrogate
      "\"\xF4\x90\x80\x80\"",          // past U+10FFFF
      "\"\xE2\x28\xA1\"",              // a continuation byte missing
      "\xC3\xA9\xE2\x80",              // cut short at the very end
  };
  for (const auto& text : broken) {
    std::string copy = text;
    escape_non_ascii(copy);
    EXPECT_EQ(copy, text);
  }
}

}  // namespace
}  // namespace tw
