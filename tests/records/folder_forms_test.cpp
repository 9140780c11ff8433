/*
 * Checks the JSON of the folder list in both directions. Writing covers folders with and without a
 * special use; reading goes through the entry point of the folder list file and compares the list
 * written back.
 */
#include "forms_access.hpp"
#include "support/record_printer.hpp"

namespace tw {
namespace {

TEST(FolderForms, WrittenForm) {
  EXPECT_EQ(testing::written(std::vector<Folder>{}), "[]");
  // Covers the edges of a row: no special use, which drops the key, an empty delimiter, which is
  // kept, and the largest u32 as the unseen count.
  const std::vector<Folder> folders = {
      {"INBOX", "INBOX", "/", SpecialUse::inbox, 3, true},
      {"Archiv/2023", "2023", "/", std::nullopt, 0, false},
      {"Papierkorb", "Papierkorb", "", SpecialUse::trash, 4294967295, true},
  };
  EXPECT_EQ(testing::written(folders),
            R"([{"path":"INBOX","name":"INBOX","delimiter":"/","specialUse":"inbox","unseen":3,"selectable":true},)"
            R"({"path":"Archiv/2023","name":"2023","delimiter":"/","unseen":0,"selectable":false},)"
            R"({"path":"Papierkorb","name":"Papierkorb","delimiter":"","specialUse":"trash","unseen":4294967295,)"
            R"("selectable":true}])");
}

TEST(FolderForms, ReadingFolderList) {
  const std::string plain = R"([{"path":"p","name":"n","delimiter":"","unseen":1,"selectable":true}])";
  // Splices the role in as raw JSON, so a caller must bring the quotes itself. That lets the same
  // helper place null, a number or an object there.
  const auto with_role = [](const char* role) {
    return std::string(R"([{"path":"p","name":"n","delimiter":"","specialUse":)") + role +
           R"(,"unseen":1,"selectable":true}])";
  };
  const std::string junk = with_role("\"junk\"");
  // A role may be a string or an object with the role as its key and null as its value; both are
  // written back as the string. In the array form null must hold the role's place: in
  // ["p","n","",1,true] the 1 lands on the role and is refused. Role names match by exact case, so
  // "Trash" is unknown. The strings from with_role are temporaries that last until this call ends,
  // which the views in the table rely on.
  testing::check_cases(
      "folders.json", testing::text_form<std::vector<Folder>>,
      {
          {"[]", "[]"},
          {plain, plain},
          {with_role("null"), plain},
          {with_role(R"({"junk":null})"), junk},
          {R"([["p","n","",null,1,true]])", plain},
          {R"([["p","n","","junk",1,true]])", junk},
          {R"([["p","n","",1,true]])", "!*"},
          {R"([["p","n",""]])", "!invalid length 3, expected struct Folder with 6 elements"},
          {with_role("\"Trash\""), "!unknown variant `Trash`, expected one of `inbox`, `drafts`, `sent`, `archive`, "
                                   "`junk`, `trash`"},
          {with_role("4"), "!*"},
          {R"([{"path":"p","name":"n","delimiter":"","selectable":true}])", "!missing field `unseen`"},
          {R"([{"path":"p","name":"n","delimiter":"","unseen":1}])", "!missing field `selectable`"},
          {R"([{"name":"n"}])", "!missing field `path`"},
          {R"([{"path":"p","name":"n","delimiter":"","unseen":4294967296,"selectable":true}])",
           "!invalid value: integer `4294967296`, expected u32"},
      });
}

}  // namespace
}  // namespace tw
