/*
 * Follows an IPC payload through its two stages: parse_ipc_value turns JSON text into a tree of
 * IpcValue nodes, and decode_command_arg looks up one key in that tree and decodes it to a C++
 * type. The parser tests fix how numbers are classified, how object keys are ordered and which
 * position a syntax error carries. The command tests parse a payload with a small helper, decode
 * several arguments from it and compare whole error texts, which name the key and the command but
 * give no position.
 */
#include "records/ipc_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/command_arg.hpp"
#include "test_records.hpp"

namespace tw::json {
namespace {

using testing::Point;

TEST(IpcValue, ParsesEveryKindAndKeepsNumberForms) {
  auto value = parse_ipc_value(R"({"s":"t\u00e9","n":null,"b":true,"a":[1,-2,2.50,1e3,-0],"o":{}})");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->kind(), IpcValue::Kind::object);
  EXPECT_EQ(value->find("s")->text(), "té");
  EXPECT_TRUE(value->find("n")->is_null());
  EXPECT_TRUE(value->find("b")->as_bool());
  EXPECT_EQ(value->find("o")->kind(), IpcValue::Kind::object);
  EXPECT_EQ(value->find("missing"), nullptr);
  const auto items = value->find("a")->items();
  // Stop here on a wrong count, because the loop below indexes five items.
  ASSERT_EQ(items.size(), 5u);
  const struct {
    const char* text;
    NumberClass cls;
  } numbers[] = {{"1", NumberClass::unsigned_int},
                 {"-2", NumberClass::negative_int},
                 {"2.50", NumberClass::floating},
                 {"1e3", NumberClass::floating},
                 {"-0", NumberClass::floating}};
  // text() keeps the source spelling, so 2.50 and 1e3 come back unchanged. The class follows the
  // written form: 1e3 is floating although its value is whole, and so is -0, whose sign an integer
  // could not keep.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(items[i].text(), numbers[i].text);
    EXPECT_EQ(items[i].as_number().cls, numbers[i].cls) << numbers[i].text;
  }
  // describe() prints the parsed value instead of the source text, so 2.50 loses its last zero.
  EXPECT_EQ(items[2].describe(), "floating point `2.5`");
}

TEST(IpcValue, ObjectKeysAscendByByteAndTheLaterDuplicateWins) {
  auto value = parse_ipc_value(R"({"b":1,"a":2,"B":3,"é":4,"a":5,"":6})");
  ASSERT_TRUE(value);
  // Six members go in and five come out, as a=5 replaces a=2. By first byte the order is B (0x42),
  // a (0x61), b (0x62), é (0xC3), with the empty key before them.
  std::string keys;
  for (const auto& member : value->members()) keys += "[" + member.key + "=" + member.value.text() + "]";
  EXPECT_EQ(keys, "[=6][B=3][a=5][b=1][é=4]");
  EXPECT_EQ(value->find("a")->text(), "5");
}

TEST(IpcValue, SyntaxErrorsCarryPositions) {
  // Nothing was read from an empty text, hence column 0. The other columns count bytes from 1: in
  // the surrogate case byte 9 is the x, standing where the second escape would have to begin.
  EXPECT_EQ(parse_ipc_value("").error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_ipc_value("{\"a\":1} {}").error(), "trailing characters at line 1 column 9");
  EXPECT_EQ(parse_ipc_value("{\"a\":1e999}").error(), "number out of range at line 1 column 10");
  EXPECT_EQ(parse_ipc_value("[\"\\ud800x\"]").error(), "unexpected end of hex escape at line 1 column 9");
}

// Built by hand, far deeper than any parse allows: destruction and move
// assignment must not recurse.
TEST(IpcValue, DeepTreeIsDestroyedWithoutRecursion) {
  IpcValue deep;
  // Odd steps put an object around the new array and so add two levels instead of one, which makes
  // the finished tree 450,000 levels deep.
  for (int i = 0; i < 300'000; ++i) {
    std::vector<IpcValue> one;
    one.push_back(std::move(deep));
    if (i % 2) {
      std::vector<IpcMember> members;
      members.push_back(IpcMember{"k", IpcValue::make_array(std::move(one))});
      deep = IpcValue::make_object(std::move(members));
    } else {
      deep = IpcValue::make_array(std::move(one));
    }
  }
  IpcValue other = IpcValue::make_array({});
  other = std::move(deep);
  deep = IpcValue::make_bool(true);
  // The deep tree sits in other at this point, so this assignment has to replace a value of full
  // depth.
  other = std::move(deep);
  EXPECT_TRUE(other.as_bool());
}

// Pass well-formed text: gtest's ASSERT macros cannot be used in a function that returns a value,
// so value() is still called after a failed expectation.
IpcValue payload(std::string_view text) {
  auto value = parse_ipc_value(text);
  EXPECT_TRUE(value) << value.error();
  return std::move(value).value();
}

TEST(CommandArg, DecodesRecordsInEitherFormAndScalars) {
  const IpcValue args =
      payload(R"({"message":["acc",{"x":1,"y":2}],"point":{"y":4,"x":3},"query":"q","app":{}})");
  auto point = decode_command_arg<Point>("mail_get", "point", args);
  ASSERT_TRUE(point) << point.error();
  EXPECT_EQ(*point, (Point{3, 4}));
  EXPECT_EQ(*decode_command_arg<std::string>("mail_search", "query", args), "q");
  // An array fills the fields by position, so "acc" lands on x, which needs a u32.
  auto pair = decode_command_arg<Point>("mail_get", "message", args);
  EXPECT_EQ(pair.error(),
            "invalid args `message` for command `mail_get`: invalid type: string \"acc\", expected u32");
}

TEST(CommandArg, Rejections) {
  const IpcValue args =
      payload(R"({"id":null,"count":2.5,"index":-1,"flag":null,"point":"p","opts":null,"list":[[1,2],7]})");
  struct Case {
    std::string error;
    const char* expected;
  };
  // With UsizeCodec the C++ type is still a 64-bit unsigned integer, but the error names usize.
  const Case cases[] = {
      {decode_command_arg<std::string>("accounts_remove", "missing", args).error(),
       "invalid args `missing` for command `accounts_remove`: command accounts_remove missing required key "
       "missing"},
      {decode_command_arg<std::string>("accounts_remove", "id", args).error(),
       "invalid args `id` for command `accounts_remove`: invalid type: null, expected a string"},
      {decode_command_arg<std::int64_t>("set_unread", "count", args).error(),
       "invalid args `count` for command `set_unread`: invalid type: floating point `2.5`, expected i64"},
      {decode_command_arg<std::uint64_t, UsizeCodec>("mail_save_attachment", "index", args).error(),
       "invalid args `index` for command `mail_save_attachment`: invalid value: integer `-1`, expected "
       "usize"},
      {decode_command_arg<Point>("mail_get", "point", args).error(),
       "invalid args `point` for command `mail_get`: invalid type: string \"p\", expected struct Point"},
      {decode_command_arg<std::vector<Point>>("mail_bulk", "list", args).error(),
       "invalid args `list` for command `mail_bulk`: invalid type: integer `7`, expected struct Point"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

TEST(CommandArg, OptionalArgumentsMissingOrNullAreAbsent) {
  const IpcValue args = payload(R"({"flag":null,"opts":[5,6],"on":false})");
  // The leading * unwraps the decode result and leaves an optional, so an argument sent as false
  // stays distinct from an absent one.
  EXPECT_EQ(*decode_command_arg<std::optional<bool>>("mail_folders", "flag", args), std::nullopt);
  EXPECT_EQ(*decode_command_arg<std::optional<bool>>("mail_folders", "absent", args), std::nullopt);
  EXPECT_EQ(*decode_command_arg<std::optional<bool>>("mail_folders", "on", args), false);
  EXPECT_EQ(*decode_command_arg<std::optional<Point>>("mail_list", "opts", args), (Point{5, 6}));
  // A payload that is no object holds no key.
  EXPECT_EQ(decode_command_arg<std::string>("x", "k", payload("[1]")).error(),
            "invalid args `k` for command `x`: command x missing required key k");
}

}  // namespace
}  // namespace tw::json
