/*
 * Pins down the JSON accepted for Settings and for SettingsPatch, and the text that Settings is
 * written as. Each table row pairs an input with the text expected after reading it and writing it
 * again, or, behind an exclamation mark, with the expected error. Settings are read from text and
 * fall back to defaults, whereas a patch is decoded from an IPC value and leaves out what was not
 * given.
 */
#include "forms_access.hpp"
#include "support/record_printer.hpp"

namespace tw {
namespace {

// The text of an untouched Settings; the reading table expects it wherever the input sets nothing.
#define DEFAULT_SETTINGS R"({"theme":"system","conversations":true,"autostart":false,"closeToTray":true})"

TEST(SettingsForms, DefaultWrittenWithAllKeys) {
  EXPECT_EQ(testing::written(Settings{}), DEFAULT_SETTINGS);
  // Each value here differs from its default, so none could come from a default by mistake.
  EXPECT_EQ(testing::written(Settings{Theme::dark, false, true, false}),
            R"({"theme":"dark","conversations":false,"autostart":true,"closeToTray":false})");
}

TEST(SettingsForms, ReadingSettingsFile) {
  // Each field has a default, so the array form may stop early, even at the empty array; a fifth
  // element is refused. A null is not taken as a request for the default.
  testing::check_cases(
      "settings.json", testing::text_form<Settings>,
      {
          {"{}", DEFAULT_SETTINGS},
          {"[]", DEFAULT_SETTINGS},
          {R"(["dark"])", R"({"theme":"dark","conversations":true,"autostart":false,"closeToTray":true})"},
          {R"(["dark",false,true,false])", R"({"theme":"dark","conversations":false,"autostart":true,"closeToTray":false})"},
          {R"(["dark",false,true,false,true])", "!trailing characters"},
          {R"({"theme":{"light":null}})", R"({"theme":"light","conversations":true,"autostart":false,"closeToTray":true})"},
          {R"({"theme": { "light" : null } })",
           R"({"theme":"light","conversations":true,"autostart":false,"closeToTray":true})"},
          {R"({"future":{"a":[1,2]},"autostart":true})",
           R"({"theme":"system","conversations":true,"autostart":true,"closeToTray":true})"},
          {R"({"theme":"DARK"})", "!unknown variant `DARK`, expected one of `system`, `light`, `dark`"},
          {R"({"theme":null})", "!*"},
          {R"({"conversations":null})", "!invalid type: null, expected a boolean"},
          {R"({"closeToTray":"true"})", "!invalid type: string \"true\", expected a boolean"},
          {R"({"autostart":true,"autostart":true})", "!duplicate field `autostart`"},
          {"", "!EOF while parsing a value"},
          {" \t\r\n", "!EOF while parsing a value"},
          {"\xEF\xBB\xBF{}", "!*"},
          {"{} {}", "!trailing characters"},
          {"{}  \n", DEFAULT_SETTINGS},
          {"null", "!invalid type: null, expected struct Settings"},
      });
}

TEST(SettingsForms, DecodingPatch) {
  // Here null means the same as a missing key, and both vanish from the output. The array form has
  // no defaults, so all four places must be filled: two elements fail with length 2.
  testing::check_cases(
      "patch", testing::ipc_form<SettingsPatch>,
      {
          {"{}", "{}"},
          {R"({"theme":null,"conversations":null,"autostart":null,"closeToTray":null})", "{}"},
          {R"({"theme":{"light":null},"closeToTray":false})", R"({"theme":"light","closeToTray":false})"},
          {R"({"theme":{}})", "!invalid value: map, expected map with a single key"},
          {R"({"theme":{"light":null,"dark":null}})", "!invalid value: map, expected map with a single key"},
          {R"({"theme":3})", "!invalid type: integer `3`, expected string or map"},
          {R"({"theme":"blue"})", "!unknown variant `blue`, expected one of `system`, `light`, `dark`"},
          // The key that sorts first names the error.
          {R"({"theme":"blue","autostart":"yes"})", "!invalid type: string \"yes\", expected a boolean"},
          {"[null,null,null,null]", "{}"},
          {R"(["dark",true,false,true])", R"({"theme":"dark","conversations":true,"autostart":false,"closeToTray":true})"},
          {"[null,true]", "!invalid length 2, expected struct SettingsPatch with 4 elements"},
          {"[]", "!invalid length 0, expected struct SettingsPatch with 4 elements"},
          {"[null,null,null,null,null]", "!invalid length 5, expected fewer elements in array"},
      });
}

}  // namespace
}  // namespace tw
