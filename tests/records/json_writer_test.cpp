/*
 * Checks the functions that append JSON strings, integers and booleans to a std::string, mostly by
 * exact output. Strings are also read back with parse, because what the writer produces must be
 * accepted by the reader even when the input was not valid UTF-8.
 */
#include "records/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/record.hpp"

namespace tw::json {
namespace {

std::string written(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

TEST(JsonWriter, EscapeTable) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x0e\x1f", R"("\u0001\u000b\u000e\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"é€😀", "\"é€😀\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.text), c.json) << c.text;
}

// One bad byte from a server must not make a whole data file unreadable:
// every maximal invalid subsequence becomes one U+FFFD.
TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  // The number of replacements follows from where a sequence stops being possible. E2 82 is a
  // valid beginning and counts once, but ED cannot be followed by A0, so ED A0 80 gives three. The
  // literals around b are split because b would otherwise be read as another hex digit of the
  // escape.
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},                                                  // truncated at the end
      {"\xE2\x82x", "\"\xEF\xBF\xBDx\""},                                            // truncated, then ASCII
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},  // truncated 4-byte sequence
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays
  };
  for (const auto& c : cases) {
    const std::string json = written(c.text);
    EXPECT_EQ(json, c.json);
    EXPECT_TRUE(parse<std::string>(json)) << json;
  }
}

TEST(JsonWriter, TextSurvivesWriteAndReadByteForByte) {
  std::string all;
  // Covers the 128 ASCII codes, including NUL, the quote and the backslash.
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  all += "é€😀\xEF\xBF\xBD";
  const auto back = parse<std::string>(written(all));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, all);
  // Reading drops the optional escape of the slash and writing does not restore it, so the value
  // survives but not its spelling.
  EXPECT_EQ(written(*parse<std::string>(R"("a\/b")")), R"("a/b")");
}

TEST(JsonWriter, Scalars) {
  // One buffer is used throughout, which also shows that the writers append and do not clear it.
  std::string out;
  write_u64(out, 0);
  out += ' ';
  write_u64(out, UINT64_MAX);
  out += ' ';
  write_i64(out, INT64_MIN);
  out += ' ';
  write_i64(out, -1);
  out += ' ';
  write_bool(out, true);
  out += ' ';
  write_bool(out, false);
  EXPECT_EQ(out, "0 18446744073709551615 -9223372036854775808 -1 true false");
}

}  // namespace
}  // namespace tw::json
