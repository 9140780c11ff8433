/*
 * Checks how records, enums and maps are turned into JSON and read back by two routes: parse works
 * straight on the text, while decode_value works on a tree made by parse_ipc_value. Several tables
 * feed one input to both routes and compare the error strings, because the routes can visit keys
 * in a different order and notice some faults at different points. Errors from the text route end
 * in a position, which the tables cut off before comparing; the tree route gives none.
 */
#include "records/record.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "records/ipc_value.hpp"
#include "test_records.hpp"

namespace tw::json {
namespace {

using testing::Color;
using testing::Point;
using testing::Sample;
using testing::Sizes;

std::string record_error_of(const auto& result) {
  return result.ok() ? std::string("OK") : result.error();
}

// Text read, and the IPC decode of the same text.
template <typename T>
std::pair<JsonResult<T>, JsonResult<T>> both_paths(std::string_view text) {
  // A non-fatal check, since the fatal kind can only be used in functions returning void. Both
  // results are still returned after a failure.
  auto tree = parse_ipc_value(text);
  EXPECT_TRUE(tree) << text << ": " << tree.error();
  // A refused tree is never dereferenced; its error takes the place of the decode result.
  return {parse<T>(text), tree ? decode_value<T>(*tree) : JsonResult<T>(JsonError(tree.error()))};
}

// Fields are set away from their defaults, so a field lost on the way shows up in a comparison.
// The note is present but empty, which must not be confused with absent.
Sample full_sample() {
  Sample s;
  s.id = "a\"1";
  s.at = {3, 4};
  s.label = "Label";
  s.active = false;
  s.tags = {"x", ""};
  s.note = "";
  s.color = Color::blueish;
  s.extra = Point{5, 6};
  return s;
}

TEST(Record, WritesKeysInDeclarationOrderAndLeavesOutAbsentOptionals) {
  EXPECT_EQ(to_json(full_sample()),
            R"({"id":"a\"1","at":{"x":3,"y":4},"label":"Label","active":false,"tags":["x",""],"note":"",)"
            R"("color":"blueish","extra":{"x":5,"y":6}})");
  // Only the two empty optionals drop out; an empty label and an empty list are still written, as
  // are the other defaults.
  Sample bare;
  bare.id = "b";
  EXPECT_EQ(to_json(bare),
            R"({"id":"b","at":{"x":0,"y":0},"label":"","active":true,"tags":[],"color":"green"})");
}

TEST(Record, WhatIsWrittenReadsBackOnEveryPath) {
  Sample bare;
  bare.id = "b";
  for (const Sample& sample : {full_sample(), bare}) {
    const std::string json = to_json(sample);
    auto [text, ipc] = both_paths<Sample>(json);
    ASSERT_TRUE(text) << text.error();
    ASSERT_TRUE(ipc) << ipc.error();
    EXPECT_EQ(*text, sample);
    EXPECT_EQ(*ipc, sample);
  }
}

TEST(Record, ObjectFormFillsDefaultsAndIgnoresUnknownKeys) {
  // Label with a capital is an unknown key, so its wrong type does not matter and label keeps its
  // default. The null leaves note and extra absent, and the deep value under zz has to be skipped
  // whole.
  auto [text, ipc] = both_paths<Sample>(
      R"({"zz":{"deep":[1,{"a":null}]},"at":[1,2],"id":"i","note":null,"Label":5,"extra":null})");
  Sample expected;
  expected.id = "i";
  expected.at = {1, 2};
  for (const auto* result : {&text, &ipc}) {
    ASSERT_TRUE(*result) << result->error();
    EXPECT_EQ(**result, expected);
  }
}

TEST(Record, ObjectFormErrors) {
  struct Case {
    const char* json;
    const char* text;  // text reader's error, position left out
    const char* ipc;   // IPC decoder's error
  };
  // In the row with color and active both are bad: the text route meets color first, while active
  // sorts before color in the tree.
  const Case cases[] = {
      {R"({})", "missing field `id`", "missing field `id`"},
      {R"({"id":"i"})", "missing field `at`", "missing field `at`"},
      {R"({"id":null,"at":[1,2]})", "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      // A defaulted key holding null is an error, not the default.
      {R"({"id":"i","at":[1,2],"active":null})", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean"},
      {R"({"id":"i","at":[1,2],"tags":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence"},
      {R"({"id":"i","at":[1,2],"tags":["a",7]})", "invalid type: integer `7`, expected a string",
       "invalid type: integer `7`, expected a string"},
      // A bad value is reported before a missing key.
      {R"({"at":{"x":1,"y":"2"}})", "invalid type: string \"2\", expected u32",
       "invalid type: string \"2\", expected u32"},
      {R"({"id":"i","at":"1,2"})", "invalid type: string \"1,2\", expected struct Point",
       "invalid type: string \"1,2\", expected struct Point"},
      // The text path meets "id" first; the IPC path visits keys in byte order.
      {R"({"id":5,"at":true})", "invalid type: integer `5`, expected a string",
       "invalid type: boolean `true`, expected struct Point"},
      {R"({"color":"Red","active":"yes"})",
       "unknown variant `Red`, expected one of `red`, `green`, `blueish`",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"i","at":[1,2],"extra":"none"})", "invalid type: string \"none\", expected struct Point",
       "invalid type: string \"none\", expected struct Point"},
  };
  for (const auto& c : cases) {
    auto [text, ipc] = both_paths<Sample>(c.json);
    const std::string text_error = record_error_of(text);
    // Without the marker find returns npos and substr keeps the whole string, so OK passes through
    // unchanged.
    EXPECT_EQ(text_error.substr(0, text_error.find(" at line ")), c.text) << c.json;
    EXPECT_EQ(record_error_of(ipc), c.ipc) << c.json;
  }
}

TEST(Record, RepeatedKeyIsRejectedInText) {
  // A note that was null counts as seen, so repetition cannot be judged by whether the optional is
  // filled. The last input repeats a key in the nested Point, not in Sample itself.
  const char* cases[] = {
      R"({"id":"i","id":"i","at":[1,2]})",
      R"({"id":"i","at":[1,2],"note":null,"note":"n"})",
      R"({"id":"i","at":[1,2],"extra":{"x":1,"x":1,"y":2}})",
  };
  const char* keys[] = {"id", "note", "x"};
  for (int i = 0; i < 3; ++i) {
    const std::string error = record_error_of(parse<Sample>(cases[i]));
    EXPECT_EQ(error.substr(0, error.find(" at line ")), std::string("duplicate field `") + keys[i] + "`");
  }
  // The IPC parse keeps one of two equal keys, so decoding never sees both.
  auto tree = parse_ipc_value(R"({"id":"first","id":"last","at":[1,2]})");
  ASSERT_TRUE(tree);
  EXPECT_EQ(decode_value<Sample>(*tree)->id, "last");
}

TEST(Record, ArrayFormLengths) {
  struct Case {
    const char* json;
    const char* text;
    const char* ipc;
  };
  // The reported length is the index of the first element that is neither given nor defaulted.
  // With two elements given, indices 2 to 4 take defaults and note at index 5 stops the read.
  // color and extra can be left out as well, so six to eight elements are accepted.
  const Case cases[] = {
      {R"([])", "invalid length 0, expected struct Sample with 8 elements",
       "invalid length 0, expected struct Sample with 8 elements"},
      {R"(["i"])", "invalid length 1, expected struct Sample with 8 elements",
       "invalid length 1, expected struct Sample with 8 elements"},
      // label, active and tags have defaults; note has none.
      {R"(["i",[1,2]])", "invalid length 5, expected struct Sample with 8 elements",
       "invalid length 5, expected struct Sample with 8 elements"},
      {R"(["i",[1,2],"l",true,[],null])", "OK", "OK"},
      {R"(["i",[1,2],"l",true,[],null,"red"])", "OK", "OK"},
      {R"(["i",[1,2],"l",true,[],null,"red",[3,4]])", "OK", "OK"},
      {R"(["i",[1,2],"l",true,[],null,"red",null,9])", "trailing characters",
       "invalid length 9, expected fewer elements in array"},
      {R"(["i",[1,2],"l",true,[],null,"red",null,])", "trailing comma",
       "invalid length 8, expected struct Sample with 8 elements"},
      {R"(["i",[1],"l",true,[],null])", "invalid length 1, expected struct Point with 2 elements",
       "invalid length 1, expected struct Point with 2 elements"},
      {R"(["i",[1,2,3],"l",true,[],null])", "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {R"(["i",[1,2],null,true,[],null])", "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto text = parse<Sample>(c.json);
    const std::string text_error = record_error_of(text);
    EXPECT_EQ(text_error.substr(0, text_error.find(" at line ")), c.text) << c.json;
    // both_paths is not used here, since it expects the tree parse to succeed and one row is not
    // valid JSON.
    auto tree = parse_ipc_value(c.json);
    // Only the trailing comma row may be refused at this stage; its ipc column is then not
    // compared.
    if (!tree) {
      EXPECT_EQ(std::string(c.text), "trailing comma") << tree.error();
      continue;
    }
    EXPECT_EQ(record_error_of(decode_value<Sample>(*tree)), c.ipc) << c.json;
  }
  // Six elements are the shortest accepted form; the last two fields come from defaults.
  auto short_form = parse<Sample>(R"(["i",[1,2],"l",true,["t"],"n"])");
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->color, Color::green);
  EXPECT_FALSE(short_form->extra);
  EXPECT_EQ(short_form->note, "n");
}

TEST(Record, IntegerFieldsNameTheirTypes) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The first row holds the largest u16, u64 and usize and the smallest i64. The integer rows
  // below step just past an end: 65536 for u16, -1 for the unsigned 64-bit fields, and
  // 9223372036854775808, which is 2 to the 63rd, for i64. Out of range is an invalid value, a
  // fraction an invalid type.
  const Case cases[] = {
      {R"([65535,18446744073709551615,18446744073709551615,-9223372036854775808])", "OK"},
      {R"([65536,0,0,0])", "invalid value: integer `65536`, expected u16"},
      {R"([0,-1,0,0])", "invalid value: integer `-1`, expected u64"},
      {R"([0,0,-1,0])", "invalid value: integer `-1`, expected usize"},
      {R"([0,0,1.5,0])", "invalid type: floating point `1.5`, expected usize"},
      {R"([0,0,0,9223372036854775808])", "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : cases) {
    auto [text, ipc] = both_paths<Sizes>(c.json);
    const std::string text_error = record_error_of(text);
    EXPECT_EQ(text_error.substr(0, text_error.find(" at line ")), c.error) << c.json;
    EXPECT_EQ(record_error_of(ipc), c.error) << c.json;
  }
}

TEST(Enum, NamesAndOneKeyObjectForm) {
  struct Case {
    const char* json;
    const char* text;
    const char* ipc;
  };
  const Case cases[] = {
      {R"("blueish")", "OK", "OK"},
      {R"({"blueish":null})", "OK", "OK"},
      {R"( { "blueish" : null } )", "OK", "OK"},
      {R"("Blueish")", "unknown variant `Blueish`, expected one of `red`, `green`, `blueish`",
       "unknown variant `Blueish`, expected one of `red`, `green`, `blueish`"},
      {R"({"pink":null})", "unknown variant `pink`, expected one of `red`, `green`, `blueish`",
       "unknown variant `pink`, expected one of `red`, `green`, `blueish`"},
      {R"({"red":1})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit"},
      {R"({"red":null,"green":null})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"({})", "expected value", "invalid value: map, expected map with a single key"},
      {R"(2)", "expected value", "invalid type: integer `2`, expected string or map"},
      {R"(null)", "expected value", "invalid type: null, expected string or map"},
      {R"(["red"])", "expected value", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    auto [text, ipc] = both_paths<Color>(c.json);
    const std::string text_error = record_error_of(text);
    EXPECT_EQ(text_error.substr(0, text_error.find(" at line ")), c.text) << c.json;
    EXPECT_EQ(record_error_of(ipc), c.ipc) << c.json;
    // The accepted rows all name blueish, so one comparison serves them; refused rows carry no
    // value.
    if (text) {
      EXPECT_EQ(*text, Color::blueish);
    }
    if (ipc) {
      EXPECT_EQ(*ipc, Color::blueish);
    }
  }
  // The rows above cover three names; these cover the wording for two and for one. The count is
  // passed separately.
  const std::string_view two[] = {"tls", "starttls"};
  const std::string_view one[] = {"only"};
  EXPECT_EQ(unknown_variant("x", two, 2), "unknown variant `x`, expected `tls` or `starttls`");
  EXPECT_EQ(unknown_variant("x", one, 1), "unknown variant `x`, expected `only`");
}

TEST(Record, ListsOfRecordsMixForms) {
  // The last element lists y before x, so fields must be found by key, not by place.
  auto [text, ipc] = both_paths<std::vector<Point>>(R"([{"x":1,"y":2},[3,4],{"y":6,"x":5}])");
  const std::vector<Point> expected{{1, 2}, {3, 4}, {5, 6}};
  EXPECT_EQ(*text, expected);
  EXPECT_EQ(*ipc, expected);
  auto bad = both_paths<std::vector<Point>>(R"([[1,2],"p"])");
  EXPECT_EQ(record_error_of(bad.second), "invalid type: string \"p\", expected struct Point");
  // Column 10 is the closing quote of the bad string, counted from 1, so the position is taken
  // after the string was read.
  EXPECT_EQ(record_error_of(bad.first), "invalid type: string \"p\", expected struct Point at line 1 column 10");
}

TEST(MapCodec, LaterKeyWinsAndWritesInKeyOrder) {
  using PointMap = std::map<std::string, Point>;
  // Unlike a record, a map accepts a repeated key: b is first 1,1 and ends as 3,3.
  auto map = parse<PointMap>(R"({"b":[1,1],"a":{"x":2,"y":2},"b":[3,3]})");
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(to_json(*map), R"({"a":{"x":2,"y":2},"b":{"x":3,"y":3}})");
  EXPECT_EQ(to_json(PointMap{}), "{}");
  EXPECT_EQ(record_error_of(parse<PointMap>("[]")), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(record_error_of(parse<PointMap>(R"({"a":[1]})")),
            "invalid length 1, expected struct Point with 2 elements at line 1 column 8");
}

// A tagged writer puts its tag first and then the content record's keys.
TEST(ObjectWriter, TagThenContentFields) {
  std::string out;
  ObjectWriter writer(out);
  // fields_of adds the keys of Point at the same level, without an object of its own, and the
  // empty optional leaves neither key nor comma.
  writer.field("type", std::string("moved")).fields_of(Point{7, 8}).field("none", std::optional<bool>{});
  writer.close();
  EXPECT_EQ(out, R"({"type":"moved","x":7,"y":8})");
}

}  // namespace
}  // namespace tw::json
