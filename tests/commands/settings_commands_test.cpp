/*
 * Drives the settings and default-mail-client commands by name with JSON arguments and checks
 * three results: the reply, the text left in settings.json and the calls the shell received. A
 * change passes through decoding, then storing, then the shell calls, so a failure at one stage
 * must leave no trace in the later ones. The fixture's scratch folder and recording shell are
 * shared by the calls within a test, which is why some tests take a snapshot of the call log or
 * build a new harness.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

#include "commands/command_fixture.hpp"
#include "store/new_file_failure.hpp"

namespace tw::testing {
namespace {

class SettingsCommandsTest : public CommandTest {
 protected:
  std::filesystem::path settings_file() const { return scratch.path() / "data" / "settings.json"; }
  // Gives the raw bytes rather than parsed settings, so layout and field order count in a
  // comparison. A missing file reads as an empty string, because a stream that failed to open
  // yields no characters.
  std::string stored() const {
    std::ifstream file(settings_file());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
};

// Compared byte for byte with both replies and the stored file, so the field order and the lack of
// spaces are part of the expectation.
constexpr const char* DEFAULTS = R"({"theme":"system","conversations":true,"autostart":false,"closeToTray":true})";

// Splices the settings JSON unquoted into the success envelope; the argument must therefore be a
// complete JSON value.
Reply stored_reply(const std::string& settings) { return resolved(R"({"ok":true,"data":)" + settings + "}"); }

TEST_F(SettingsCommandsTest, WithoutAFileTheDefaultsAnswer) {
  EXPECT_EQ(call("settings_get"), resolved(DEFAULTS));
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(SettingsCommandsTest, AnEmptyPatchWritesTheCurrentValuesAndAppliesTheTheme) {
  EXPECT_EQ(call("settings_set", R"({"patch":{}})"), stored_reply(DEFAULTS));
  EXPECT_EQ(stored(), DEFAULTS);
  // The theme reaches the shell even though the patch did not name it, while autostart is left
  // alone unless the patch carries a value.
  EXPECT_EQ(shell.themes, std::vector<Theme>{Theme::system});
  EXPECT_TRUE(shell.autostart.empty());
}

TEST_F(SettingsCommandsTest, APatchChangesOnlyItsFields) {
  EXPECT_EQ(call("settings_set", R"({"patch":{"theme":"dark","autostart":null}})"),
            stored_reply(R"({"theme":"dark","conversations":true,"autostart":false,"closeToTray":true})"));
  EXPECT_EQ(shell.themes, std::vector<Theme>{Theme::dark});
  EXPECT_TRUE(shell.autostart.empty());  // null is absent
  EXPECT_EQ(call("settings_get"), resolved(R"({"theme":"dark","conversations":true,"autostart":false,"closeToTray":true})"));
}

TEST_F(SettingsCommandsTest, AutostartIsSwitchedFirstAndAFailureOnlyLogged) {
  // The shell refuses the autostart change, yet the reply below still reports success and keeps
  // autostart as true: the stored wish does not depend on the shell's answer.
  shell.autostart_answer = "cannot write the autostart entry";
  EXPECT_EQ(call("settings_set", R"({"patch":{"autostart":true}})"),
            stored_reply(R"({"theme":"system","conversations":true,"autostart":true,"closeToTray":true})"));
  EXPECT_EQ(shell.autostart, std::vector<bool>{true});
  EXPECT_EQ(shell.call_log(), (std::vector<std::string>{"set_start_at_login", "apply_window_theme"}));
}

TEST_F(SettingsCommandsTest, AChangeThatCannotBeStoredIsRefusedAndChangesNothing) {
  const std::string before = R"({"theme":"light","conversations":false,"autostart":false,"closeToTray":true})";
  ASSERT_EQ(call("settings_set", R"({"patch":{"theme":"light","conversations":false}})"), stored_reply(before));
  // The first, successful change has already logged shell calls, so the refused one is measured
  // against this snapshot and not against an empty log.
  const auto calls_before = shell.call_log();
  // A folder where the file should be: the save cannot replace it.
  std::filesystem::remove(settings_file());
  // The inner folder keeps the obstacle from being empty, so it could not be removed by a plain,
  // non-recursive delete either.
  std::filesystem::create_directories(settings_file() / "kept");
  EXPECT_EQ(call("settings_set", R"({"patch":{"theme":"dark","autostart":true}})"),
            resolved(R"x({"ok":false,"error":"storage","detail":"Is a directory (os error 21)","kind":"notAFile"})x"));
  EXPECT_TRUE(std::filesystem::is_directory(settings_file() / "kept"));
  // An unchanged log shows that storing comes before both shell calls: neither the theme nor
  // autostart is touched when the save fails.
  EXPECT_EQ(shell.call_log(), calls_before);
}

// The page tells a full disk and a read-only data folder apart by the kind alone.
TEST_F(SettingsCommandsTest, AFullDiskOrAReadOnlyFolderIsRefusedWithItsKind) {
  const std::string before = R"({"theme":"light","conversations":true,"autostart":false,"closeToTray":true})";
  ASSERT_EQ(call("settings_set", R"({"patch":{"theme":"light"}})"), stored_reply(before));
  const std::pair<int, const char*> cases[] = {
      {ENOSPC, R"x({"ok":false,"error":"storage","detail":"No space left on device (os error 28)","kind":"diskFull"})x"},
      {EROFS, R"x({"ok":false,"error":"storage","detail":"Read-only file system (os error 30)","kind":"fileDenied"})x"},
      {EACCES, R"x({"ok":false,"error":"storage","detail":"Permission denied (os error 13)","kind":"fileDenied"})x"},
  };
  for (const auto& [os_code, reply] : cases) {
    // The failure lasts for one pass of the loop. The stored file is read while it is still in
    // force, so reading an existing file has to keep working.
    const NewFilesFail failing(os_code);
    EXPECT_EQ(call("settings_set", R"({"patch":{"theme":"dark"}})"), resolved(reply));
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(SettingsCommandsTest, AnUndecodablePatchNeverReachesTheHandler) {
  // A patch that cannot be decoded rejects the call itself, unlike a storage error, which resolves
  // with ok set to false.
  EXPECT_FALSE(call("settings_set", R"({"patch":{"theme":"blue"}})").resolved);
  EXPECT_TRUE(shell.call_log().empty());
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// One scenario: how the shell behaves, then the expected reply and the exact order of calls. An
// empty register_answer stands for a registration that worked.
struct DefaultClientCase {
  const char* name;
  bool is_default;
  bool becomes_default;
  ShellError register_answer;
  const char* reply;
  std::vector<std::string> calls;
};

TEST_F(SettingsCommandsTest, MakeDefaultMailClient) {
  // The default state is asked twice, first to decide whether to offer and then to form the reply.
  // So "chosen when offered" starts as false, is offered, and answers true from the second
  // question. A failed registration ends the sequence after one call.
  const DefaultClientCase cases[] = {
      {"already the default", true, false, std::nullopt, "true",
       {"register_mail_client", "is_default_mail_client", "is_default_mail_client"}},
      {"registration fails", false, false, ShellError("read-only file system"), "false", {"register_mail_client"}},
      {"chosen when offered", false, true, std::nullopt, "true",
       {"register_mail_client", "is_default_mail_client", "offer_default_mail_client", "is_default_mail_client"}},
      {"not chosen", false, false, std::nullopt, "false",
       {"register_mail_client", "is_default_mail_client", "offer_default_mail_client", "is_default_mail_client"}},
  };
  for (const auto& c : cases) {
    // A new harness for each case starts with an empty call log, so the expected lists need no
    // offset for earlier cases.
    Harness fresh;
    fresh.shell->is_default = c.is_default;
    fresh.shell->becomes_default_when_offered = c.becomes_default;
    fresh.shell->register_answer = c.register_answer;
    EXPECT_EQ(fresh.call("make_default_mail_client"), resolved(c.reply)) << c.name;
    EXPECT_EQ(fresh.shell->call_log(), c.calls) << c.name;
  }
  shell.is_default = true;
  EXPECT_EQ(call("is_default_mail_client"), resolved("true"));
}

}  // namespace
}  // namespace tw::testing
