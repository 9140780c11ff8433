/*
 * Checks the JSON of single contacts and of the address-keyed contact map in both directions.
 * Writing is compared with exact text; reading goes through the contacts file's entry point and
 * compares the record written back, so different spellings of one contact must end in the same
 * canonical text.
 */
#include "forms_access.hpp"
#include "support/record_printer.hpp"

namespace tw {
namespace {

TEST(ContactForms, WrittenContactAndMap) {
  // An absent name drops its key, whereas the empty name in the next check is kept as "".
  EXPECT_EQ(testing::written(Contact{std::nullopt, "a@x", 1, 0}), R"({"address":"a@x","count":1,"lastUsed":0})");
  EXPECT_EQ(testing::written(Contact{"", "a@x", 4294967295, -1}),
            R"({"name":"","address":"a@x","count":4294967295,"lastUsed":-1})");
  EXPECT_EQ(testing::written(ContactMap{}), "{}");
  // Entries go in out of order and must come out sorted by the bytes of their keys: "Z" is 0x5A,
  // "b" is 0x62 and the umlaut starts with 0xC3 in UTF-8. The "Z@x" entry also shows that the key
  // need not equal the address inside.
  ContactMap map;
  map["\u00E4@x"] = {std::nullopt, "\u00E4@x", 1, 5};
  map["b@x"] = {"B", "b@x", 2, 6};
  map["Z@x"] = {std::nullopt, "other", 3, 7};
  EXPECT_EQ(testing::written(map), R"({"Z@x":{"address":"other","count":3,"lastUsed":7},)"
                                   R"("b@x":{"name":"B","address":"b@x","count":2,"lastUsed":6},)"
                                   R"("ä@x":{"address":"ä@x","count":1,"lastUsed":5}})");
}

TEST(ContactForms, ReadingContactsFile) {
  const std::string a = R"({"address":"a@x","count":1,"lastUsed":0})";
  // A missing name and a null name read alike, but the array form needs all 4 elements, with null
  // holding the name's place. The count stops at 4294967295, so 4294967296 and -1 are refused,
  // while lastUsed may be negative. A repeated field inside a contact is an error, unlike a
  // repeated key of the map.
  testing::check_cases(
      "contacts.json", testing::text_form<ContactMap>,
      {
          {"{}", "{}"},
          {R"({"a@x":)" + a + "}", R"({"a@x":)" + a + "}"},
          {R"({"a@x":{"name":null,"address":"a@x","count":1,"lastUsed":0}})", R"({"a@x":)" + a + "}"},
          // The later entry of a repeated key wins; keys come out sorted.
          {R"({"b@x":[null,"b",1,1],"a@x":[null,"first",1,1],"a@x":)" + a + "}",
           R"({"a@x":)" + a + R"(,"b@x":{"address":"b","count":1,"lastUsed":1}})"},
          {R"({"a@x":[null,"a@x",3,0]})", R"({"a@x":{"address":"a@x","count":3,"lastUsed":0}})"},
          {R"({"a@x":[null,"a@x"]})", "!invalid length 2, expected struct Contact with 4 elements"},
          {R"({"a@x":{"address":"a@x"}})", "!missing field `count`"},
          {R"({"a@x":{"count":1,"lastUsed":0}})", "!missing field `address`"},
          {R"({"a@x":{"address":"a@x","count":1}})", "!missing field `lastUsed`"},
          {R"({"a@x":{"address":"a@x","count":4294967296,"lastUsed":0}})",
           "!invalid value: integer `4294967296`, expected u32"},
          {R"({"a@x":{"address":"a@x","count":-1,"lastUsed":0}})", "!invalid value: integer `-1`, expected u32"},
          {R"({"a@x":{"address":"a@x","count":1,"lastUsed":-1}})",
           R"({"a@x":{"address":"a@x","count":1,"lastUsed":-1}})"},
          {R"({"a@x":{"address":"a@x","address":"a@x","count":1,"lastUsed":0}})", "!duplicate field `address`"},
          {R"({"a@x":{"name":5,"address":"a@x","count":1,"lastUsed":0}})", "!invalid type: integer `5`, expected a string"},
          {"[]", "!invalid type: sequence, expected a map"},
          {R"("a")", "!invalid type: string \"a\", expected a map"},
          {"{} x", "!trailing characters"},
      });
}

}  // namespace
}  // namespace tw
