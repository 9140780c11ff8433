/*
 * Fixes what the typed JSON reader accepts and the exact text and position of its errors. Most
 * tests run a table through parse<T> and compare error_of's string, so an accepted text and a
 * refused one fit the same table. T matters as much as the syntax: well-formed JSON still fails
 * when it does not suit the type. The number and nesting tests send the same text through
 * parse_ipc_value as well, since both paths must agree on ranges and on the depth limit, apart
 * from the position that decoding a finished tree cannot give.
 */
#include "records/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/record.hpp"
#include "test_records.hpp"

namespace tw::json {
namespace {

using testing::Nest;
using testing::Point;

// Folds both outcomes into one string, so a mismatch in a table shows the actual error instead of
// a bare true or false.
std::string error_of(const auto& result) {
  return result.ok() ? std::string("OK") : result.error();
}

TEST(JsonSyntax, StrictRfc8259) {
  struct Case {
    // One case holds a NUL byte and gives its length, 7, explicitly. As a C string it would end
    // after ["a and fail as an unfinished string instead.
    std::string text;
    const char* expected;  // "OK" or the error text
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[\"a\"] \n\t", "OK"},
      {"[\"a\"] x", "trailing characters at line 1 column 7"},
      {"[\"a\"][]", "trailing characters at line 1 column 6"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
      {"[\"a\", ]", "trailing comma at line 1 column 7"},
      {"[ \"a\" , \"b\" ]", "OK"},
      {"[,\"a\"]", "expected value at line 1 column 2"},
      {"[\"a\",,\"b\"]", "expected value at line 1 column 6"},
      {"[\"a\",", "EOF while parsing a value at line 1 column 5"},
      {"[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 6"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
      {"[\"a", "EOF while parsing a string at line 1 column 3"},
      {"['a']", "expected value at line 1 column 2"},
      {"[\"a\" /* c */]", "expected `,` or `]` at line 1 column 6"},
      {"[\"a\"] // c", "trailing characters at line 1 column 7"},
      {"[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {std::string("[\"a\0b\"]", 7),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"0123456789abcdef\tX\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"},
      {"[\"0123456789\xFF\"]", "invalid unicode code point at line 1 column 13"},
      {"[\"\\x\"]", "invalid escape at line 1 column 4"},
      {"[\"\\u12G4\"]", "invalid escape at line 1 column 7"},
      {"[\"\\ud800\"]", "unexpected end of hex escape at line 1 column 9"},
      {"[\"\\ud800\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 14"},
      {"[\"\\udc00\"]", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"[\"\\udfff\\ud800\"]", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"[\"\\ud800\\ud800\"]", "lone leading surrogate in hex escape at line 1 column 14"},
      {"[\"\\ud83d\\ude00\"]", "OK"},
      {"[\"\xC0\xAF\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xE0\x80\xAF\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xF4\x90\x80\x80\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xFF\"]", "invalid unicode code point at line 1 column 3"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
  };
  for (const auto& c : cases) {
    // The element type is string, which is why [1] is refused here although it is valid JSON.
    EXPECT_EQ(error_of(parse<std::vector<std::string>>(c.text)), c.expected) << c.text;
  }
}

TEST(JsonSyntax, ObjectsAndNumbers) {
  // A number's error column is the byte that breaks it: in {"x":01 the zero is byte 6 and the
  // digit after it byte 7. With 0x10 the number simply ends at the zero, so the x is refused as a
  // missing comma or brace. The last two cases belong together: 1e400 is out of range as the value
  // of x, but passes under the unknown key z, whose value is skipped without being converted.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{\"x\":1,\"y\":2}", "OK"},
      {"{\"x\":1,\"y\":2,}", "trailing comma at line 1 column 14"},
      {"{x:1}", "key must be a string at line 1 column 2"},
      {"{'x':1}", "key must be a string at line 1 column 2"},
      {"{\"x\" 1}", "expected `:` at line 1 column 6"},
      {"{\"x\":1 \"y\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"x\":01,\"y\":2}", "invalid number at line 1 column 7"},
      {"{\"x\":+1,\"y\":2}", "expected value at line 1 column 6"},
      {"{\"x\":NaN,\"y\":2}", "expected value at line 1 column 6"},
      {"{\"x\":Infinity,\"y\":2}", "expected value at line 1 column 6"},
      {"{\"x\":0x10,\"y\":2}", "expected `,` or `}` at line 1 column 7"},
      {"{\"x\":1.,\"y\":2}", "invalid number at line 1 column 8"},
      {"{\"x\":-,\"y\":2}", "invalid number at line 1 column 7"},
      {"{\"x\":1e400,\"y\":2}", "number out of range at line 1 column 10"},
      {"{\"x\":1,\"y\":2,\"z\":1e400}", "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse<Point>(c.text)), c.expected) << c.text;
}

// One table, two paths: the text reader (with a position) and the IPC value
// decoder (without); scalars alone, so the column is the text's length.
TEST(JsonNumbers, ClassificationAndRanges) {
  struct Case {
    const char* text;
    const char* as_u64;
    const char* as_i64;
    const char* as_u32;
  };
  // The wording tells two failures apart. An integer that fits 64 bits but not the target is an
  // invalid value, as 4294967296 (2^32) is for u32. A number beyond both 64-bit ranges, such as
  // 18446744073709551616 (2^64) or -9223372036854775809, has already become floating point and is
  // an invalid type, printed with the shortest digits that identify the double.
  const Case cases[] = {
      {"0", "OK", "OK", "OK"},
      {"-0", "invalid type: floating point `-0.0`, expected u64",
       "invalid type: floating point `-0.0`, expected i64",
       "invalid type: floating point `-0.0`, expected u32"},
      {"5.0", "invalid type: floating point `5.0`, expected u64",
       "invalid type: floating point `5.0`, expected i64",
       "invalid type: floating point `5.0`, expected u32"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64",
       "invalid type: floating point `1000.0`, expected i64",
       "invalid type: floating point `1000.0`, expected u32"},
      {"0.001", "invalid type: floating point `0.001`, expected u64",
       "invalid type: floating point `0.001`, expected i64",
       "invalid type: floating point `0.001`, expected u32"},
      {"4294967295", "OK", "OK", "OK"},
      {"4294967296", "OK", "OK", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u64", "OK", "invalid value: integer `-1`, expected u32"},
      {"18446744073709551615", "OK", "invalid value: integer `18446744073709551615`, expected i64",
       "invalid value: integer `18446744073709551615`, expected u32"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64",
       "invalid type: floating point `18446744073709552000.0`, expected i64",
       "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {"9223372036854775807", "OK", "OK", "invalid value: integer `9223372036854775807`, expected u32"},
      {"9223372036854775808", "OK", "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected u32"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64", "OK",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854776000.0`, expected u64",
       "invalid type: floating point `-9223372036854776000.0`, expected i64",
       "invalid type: floating point `-9223372036854776000.0`, expected u32"},
      {"\"5\"", "invalid type: string \"5\", expected u64", "invalid type: string \"5\", expected i64",
       "invalid type: string \"5\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u64", "invalid type: boolean `true`, expected i64",
       "invalid type: boolean `true`, expected u32"},
      {"null", "invalid type: null, expected u64", "invalid type: null, expected i64",
       "invalid type: null, expected u32"},
  };
  // Adds the position that only the text reader gives. "-1" read as u64 fails after both bytes and
  // so ends in column 2.
  auto text_expect = [](const char* text, const char* expected) {
    return std::string(expected) == "OK"
               ? std::string("OK")
               : std::string(expected) + " at line 1 column " + std::to_string(std::string_view(text).size());
  };
  // The second argument just carries the target type, and its value is not used. A parse error is
  // returned as it is, before any decoding.
  auto ipc = [](const char* text, auto type) {
    using T = decltype(type);
    auto value = parse_ipc_value(text);
    if (!value) return value.error();
    return error_of(decode_value<T>(*value));
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse<std::uint64_t>(c.text)), text_expect(c.text, c.as_u64)) << c.text;
    EXPECT_EQ(error_of(parse<std::int64_t>(c.text)), text_expect(c.text, c.as_i64)) << c.text;
    EXPECT_EQ(error_of(parse<std::uint32_t>(c.text)), text_expect(c.text, c.as_u32)) << c.text;
    EXPECT_EQ(ipc(c.text, std::uint64_t{}), c.as_u64) << c.text;
    EXPECT_EQ(ipc(c.text, std::int64_t{}), c.as_i64) << c.text;
    EXPECT_EQ(ipc(c.text, std::uint32_t{}), c.as_u32) << c.text;
  }
  // The table proves only that the limits are accepted, so the values themselves are compared
  // here.
  EXPECT_EQ(*parse<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*parse<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(error_of(parse<std::uint16_t>("65536")),
            "invalid value: integer `65536`, expected u16 at line 1 column 5");
  EXPECT_EQ(error_of(parse<std::uint64_t, UsizeCodec>("-1")),
            "invalid value: integer `-1`, expected usize at line 1 column 2");
}

TEST(JsonStrings, EscapesAndSurrogatePairsDecode) {
  // In the raw literal the backslashes reach the reader untouched, so the reader and not the C++
  // compiler decodes these escapes.
  auto list = parse<std::vector<std::string>>(
      R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "a\u0000b", "plain é 😀"])");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ((*list)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*list)[1], "é€");
  // The pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ((*list)[2], "😀");
  // The explicit length keeps the NUL and the b after it in the expected string.
  EXPECT_EQ((*list)[3], std::string("a\0b", 3));
  EXPECT_EQ((*list)[4], "plain é 😀");
}

// Repeats open, puts inner in the middle and repeats close, so depth 2 with brackets gives [[]].
// An empty close leaves the text unbalanced on purpose. It loops instead of recursing, as depth
// goes up to a million.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonNesting, LevelsUpTo127AreRead) {
  EXPECT_TRUE(parse<Nest>(nested(127, "[", "", "]")));
  // The error falls on the opening bracket of level 128, not at the end of the text.
  EXPECT_EQ(error_of(parse<Nest>(nested(128, "[", "", "]"))),
            "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse_ipc_value(nested(127, "[", "", "]")));
  // Each level opens with 5 bytes, so the brace of level 128 is byte 127 * 5 + 1 = 636.
  EXPECT_EQ(error_of(parse_ipc_value(nested(128, "{\"a\":", "1", "}"))),
            "recursion limit exceeded at line 1 column 636");
}

TEST(JsonNesting, IgnoredValueOfAnyDepthIsSkippedWithoutRecursion) {
  const std::size_t depth = 1'000'000;
  const std::string arrays = "{\"x\":1,\"junk\":" + nested(depth, "[", "", "]") + ",\"y\":2}";
  EXPECT_EQ(*parse<Point>(arrays), (Point{1, 2}));
  // Here a level opens an object and an array, so the skipped value nests two million containers
  // and mixes both kinds.
  const std::string objects = "{\"junk\":" + nested(depth, "{\"k\":[1,", "{}", "]}") + ",\"x\":3,\"y\":4}";
  EXPECT_EQ(*parse<Point>(objects), (Point{3, 4}));
  // Still well-formed JSON only.
  const std::string unbalanced = "{\"x\":1,\"junk\":" + nested(depth, "[", "", "") + ",\"y\":2}";
  // The text before the junk value is 14 bytes long and a million brackets follow, so the comma
  // that stands where a value is due is byte 1,000,015.
  EXPECT_EQ(error_of(parse<Point>(unbalanced)), "expected value at line 1 column 1000015");
  // The IPC parser refuses the depth instead.
  EXPECT_EQ(error_of(parse_ipc_value(nested(depth, "[", "", "]"))),
            "recursion limit exceeded at line 1 column 128");
}

TEST(JsonNesting, SkippedValuesMustBeWellFormed) {
  // The junk value begins at column 15, after 14 bytes of prefix: in [1,] the closing bracket is
  // its fourth byte, hence column 18. Skipping checks structure, numbers, literals and escape
  // syntax, but does not decode strings. That is why an invalid byte and a lone surrogate pass
  // here, though both are errors in a string that is read.
  const struct {
    const char* junk;
    const char* expected;
  } cases[] = {
      {R"([1,{"a":[true,null,"\u0041"]},-2.5e+3])", "OK"},
      {"\"\xFF lone \\udc00\"", "OK"},
      {"[1,]", "trailing comma at line 1 column 18"},
      {"{\"a\":1,}", "trailing comma at line 1 column 22"},
      {"{\"a\" 1}", "expected `:` at line 1 column 20"},
      {"{1:1}", "key must be a string at line 1 column 16"},
      {"[1 2]", "expected `,` or `]` at line 1 column 18"},
      {"[1}", "expected `,` or `]` at line 1 column 17"},
      {"\"\\q\"", "invalid escape at line 1 column 17"},
      {"01", "invalid number at line 1 column 16"},
      {"nul", "expected ident at line 1 column 18"},
  };
  for (const auto& c : cases) {
    // Since y is required and comes after the junk, an OK also proves that reading resumed at the
    // right byte.
    const std::string text = std::string("{\"x\":1,\"junk\":") + c.junk + ",\"y\":2}";
    EXPECT_EQ(error_of(parse<Point>(text)), c.expected) << c.junk;
  }
}

TEST(JsonPositions, CountLinesAndColumns) {
  // Each error sits where it becomes certain: a wrong type after the whole value (the closing
  // quote of "a", column 10), a duplicate at the end of the repeated key, and a missing field or a
  // short array at the closing bracket.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{\n  \"x\": 1,\n  \"y\": \"a\"\n}", "invalid type: string \"a\", expected u32 at line 3 column 10"},
      {"{\n\"x\":1\n}", "missing field `y` at line 3 column 1"},
      {"{\"x\":1,\n\"x\":2}", "duplicate field `x` at line 2 column 3"},
      {"[\n1\n]", "invalid length 1, expected struct Point with 2 elements at line 3 column 1"},
      {"\n\n{\"x\":1,\"y\":2}\n\n!", "trailing characters at line 5 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(parse<Point>(c.text)), c.expected) << c.text;
}

}  // namespace
}  // namespace tw::json
