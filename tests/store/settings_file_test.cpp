/*
 * Checks reading settings.json and merging patches into it, inside a scratch data directory. A
 * patch loads the stored settings, replaces the fields it carries and saves the whole result, so
 * the tests compare the returned value, the file's text and a fresh load. A file that cannot be
 * parsed is moved aside, while one that cannot be read or saved over stays as it was. A pause hook
 * between load and save lets a test lift a limit or hold one patch while another starts.
 */
#include "store/settings_file.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "store/data_dir.hpp"
#include "store_fixture.hpp"
#include "support/record_printer.hpp"

namespace tw {
namespace {

using namespace tw::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr std::string_view DEFAULTS =
    R"({"theme":"system","conversations":true,"autostart":false,"closeToTray":true})";

class SettingsFile : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path data = scratch / "data";
  DataDirOverride override{data};
  fs::path file = data / "settings.json";
};

TEST_F(SettingsFile, MissingFileGivesTheDefaultsAndCreatesNothing) {
  CaptureStderr();
  EXPECT_EQ(load_settings(), Settings{});
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(SettingsFile, UnparsableFileGivesTheDefaultsAtEveryReadAndIsToldOnce) {
  write_text(file, R"({"theme":"DARK"})");
  for (int read = 0; read < 2; ++read) {
    CaptureStderr();
    EXPECT_EQ(load_settings(), Settings{});
    // Column 15 is the closing quote of the value: the text up to the colon takes 9 characters and
    // the quoted DARK the next 6.
    EXPECT_EQ(GetCapturedStderr(),
              read > 0 ? ""
                       : "[store] " + file.string() +
                             ": unknown variant `DARK`, expected one of `system`, `light`, `dark` at line 1 column 15\n");
  }
}

TEST_F(SettingsFile, PatchIsMergedIntoTheStoredSettingsAndSaved) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // none: no file
    SettingsPatch patch;
    std::string expected;
  };
  // Patch values stand in the order theme, conversations, autostart, closeToTray, and an empty one
  // keeps the stored field. The stored array is read by position, so its missing fourth value
  // becomes the default true. The unknown key future is dropped on saving.
  const Case cases[] = {
      {"theme only, no file",
       std::nullopt,
       {Theme::dark, {}, {}, {}},
       R"({"theme":"dark","conversations":true,"autostart":false,"closeToTray":true})"},
      {"empty patch, no file", std::nullopt, {}, std::string(DEFAULTS)},
      {"empty patch rewrites the stored values",
       R"( ["light", false, true] )",
       {},
       R"({"theme":"light","conversations":false,"autostart":true,"closeToTray":true})"},
      {"fields kept and replaced",
       R"({"theme":"light","conversations":false,"autostart":true,"closeToTray":false,"future":1})",
       {std::nullopt, true, std::nullopt, true},
       R"({"theme":"light","conversations":true,"autostart":true,"closeToTray":true})"},
      {"every field",
       R"({})",
       {Theme::light, false, true, false},
       R"({"theme":"light","conversations":false,"autostart":true,"closeToTray":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data);
    if (c.stored) write_text(file, *c.stored);
    CaptureStderr();
    const Settings merged = apply_settings_patch(c.patch).value();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(read_text(file), c.expected);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(merged, parse_settings(c.expected).value());
    EXPECT_EQ(load_settings(), merged);
  }
}

TEST_F(SettingsFile, PatchOverAnUnparsableFileStartsFromTheDefaultsAndKeepsTheOldFileAside) {
  write_text(file, "{\"theme\":");
  CaptureStderr();
  const Settings merged = apply_settings_patch({std::nullopt, false, std::nullopt, std::nullopt}).value();
  GetCapturedStderr();
  Settings expected;
  expected.conversations = false;
  EXPECT_EQ(merged, expected);
  EXPECT_EQ(load_settings(), expected);
  const auto names = names_in(data);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "settings.json");
  EXPECT_TRUE(names[1].starts_with("settings.json.unreadable-")) << names[1];
  EXPECT_EQ(read_text(data / names[1]), "{\"theme\":");
}

// The hook's lambda captures nothing, so it reaches the test's local limit through this pointer.
OpenFileLimit* limit_to_lift = nullptr;

TEST_F(SettingsFile, APatchOverAFileThatCouldNotBeReadLeavesItAsItWas) {
  // The file exists but cannot be read at the moment of the patch; by the
  // time the patch is saved, files can be opened again.
  const std::string stored =
      R"({"theme":"light","conversations":false,"autostart":true,"closeToTray":false})";
  write_text(file, stored);
  std::optional<Result<Settings>> merged;
  {
    OpenFileLimit limit;
    limit_to_lift = &limit;
    // The hook runs after the load has failed and before the save, so a save would now succeed.
    // The read error has to end the patch, or defaults with a dark theme would replace the stored
    // values.
    set_settings_patch_pause_for_tests([] { limit_to_lift->lift(); });
    merged.emplace(apply_settings_patch({Theme::dark, std::nullopt, std::nullopt, std::nullopt}));
    // Removed while limit still exists, because the hook points at it.
    set_settings_patch_pause_for_tests(nullptr);
  }
  ASSERT_FALSE(*merged);
  EXPECT_EQ(merged->error(), command_error_new(ErrorCode::storage, "Too many open files (os error 24)"));
  EXPECT_EQ(read_text(file), stored);
  // A file that could not be opened is not treated as unparsable, so no copy is set aside.
  EXPECT_EQ(names_in(data), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, AFailedSaveIsTheStorageErrorAndTheStoredSettingsStay) {
  const std::string stored =
      R"({"theme":"light","conversations":false,"autostart":false,"closeToTray":false})";
  write_text(file, stored);
  std::optional<Result<Settings>> merged;
  {
    // Below the size of settings.json.
    FileSizeLimit limit(60);
    // The merged text would be 75 bytes, so the limit of 60 is reached before the write is
    // complete.
    merged.emplace(apply_settings_patch({Theme::dark, std::nullopt, true, std::nullopt}));
  }
  ASSERT_FALSE(*merged);
  EXPECT_EQ(merged->error(), command_error_new(ErrorCode::storage, "File too large (os error 27)"));
  EXPECT_EQ(read_text(file), stored);
  EXPECT_EQ(load_settings(), (Settings{Theme::light, false, false, false}));
  EXPECT_EQ(names_in(data), std::vector<std::string>{"settings.json"});
}

// The first patch waits inside until a second one has loaded the file too,
// which only happens when nothing keeps the second one out; with the lock in
// place it waits in vain for a moment and finishes first.
std::mutex pause_lock;
std::condition_variable pause_changed;
// Guarded by pause_lock and not lowered between patches, so the second one sees 2 and does not
// wait.
int patches_inside = 0;

void hold_first_patch() {
  std::unique_lock lock(pause_lock);
  ++patches_inside;
  pause_changed.notify_all();
  // Waiting releases pause_lock, which lets a second patch enter and raise the count. The 300 ms
  // bound lets the first go on when the settings lock keeps the second out.
  if (patches_inside == 1) pause_changed.wait_for(lock, std::chrono::milliseconds(300), [] { return patches_inside > 1; });
}

TEST_F(SettingsFile, APatchNeverStartsFromTheFileAnotherOneIsChanging) {
  struct Reset {
    ~Reset() { set_settings_patch_pause_for_tests(nullptr); }
  } reset;
  patches_inside = 0;
  set_settings_patch_pause_for_tests(&hold_first_patch);
  std::thread first([] {
    SettingsPatch patch;
    patch.theme = Theme::dark;
    EXPECT_TRUE(apply_settings_patch(patch));
  });
  {
    std::unique_lock lock(pause_lock);
    // Holds the second patch back until the first has loaded the file; otherwise the two might
    // simply run in sequence and prove nothing.
    pause_changed.wait(lock, [] { return patches_inside >= 1; });
  }
  SettingsPatch second;
  second.conversations = false;
  EXPECT_TRUE(apply_settings_patch(second));
  first.join();
  // Had both started from the same missing file, the later save would have undone the other's
  // field, bringing back system or true.
  EXPECT_EQ(load_settings(), (Settings{Theme::dark, false, false, true}));
}

TEST_F(SettingsFile, ConcurrentPatchesOfDifferentFieldsLoseNothing) {
  // Each thread flips its own preference and ends on the value that is not
  // the default, so a lost patch shows as a default in the end.
  constexpr int ROUNDS = 20;
  // Rounds run from 0 to 19 and odd ones pass last as true, so round 19 ends on the non-default
  // value; ROUNDS has to stay even.
  const auto patch_for = [](int field, bool last) {
    SettingsPatch patch;
    switch (field) {
      case 0:
        patch.theme = last ? Theme::dark : Theme::light;
        break;
      case 1:
        patch.conversations = !last;
        break;
      case 2:
        patch.autostart = last;
        break;
      default:
        patch.closeToTray = !last;
        break;
    }
    return patch;
  };
  std::vector<std::thread> threads;
  for (int field = 0; field < 4; ++field) {
    // field is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, field] {
      for (int round = 0; round < ROUNDS; ++round) EXPECT_TRUE(apply_settings_patch(patch_for(field, round % 2 == 1)));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(load_settings(), (Settings{Theme::dark, false, true, false}));
}

}  // namespace
}  // namespace tw
