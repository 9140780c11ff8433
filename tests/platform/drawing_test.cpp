/*
 * Checks how the drawing path is chosen and how the GL settings for the CPU path are made and
 * taken back. The choice is tested as a function of plain inputs, so no GPU or driver is needed.
 * Render node detection runs on a temporary folder that stands in for the device folder. The
 * settings test changes the real process environment, which is shared by the whole test program,
 * so it clears the variables before each pass and at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/drawing.hpp"

namespace tw {
namespace {

constexpr DrawingPath GPU = DrawingPath::gpu;
constexpr DrawingPath CPU = DrawingPath::cpu;

TEST(Drawing, PathFollowsTheMachineUnlessForced) {
  struct Case {
    const char* name;
    std::optional<std::string> forced;
    bool render_node;
    const char* renderer;
    DrawingPath expected;
    const char* reason;
    // Whether the choice had to wait on the GL driver for the renderer's name.
    bool asks_renderer = false;
  };
  const Case cases[] = {
      {"no render node", std::nullopt, false, "", CPU, "no GPU render node"},
      // Without a render node nobody asks the renderer; a name given anyway changes nothing.
      {"no render node, hardware name", std::nullopt, false, "Mesa Intel(R) UHD Graphics 620", CPU,
       "no GPU render node"},
      {"llvmpipe", std::nullopt, true, "llvmpipe (LLVM 15.0.6, 256 bits)", CPU,
       "GL renderer llvmpipe (LLVM 15.0.6, 256 bits) draws in software", true},
      {"softpipe", std::nullopt, true, "softpipe", CPU, "GL renderer softpipe draws in software", true},
      {"swrast in capitals", std::nullopt, true, "Software Rasterizer (SWRAST)", CPU,
       "GL renderer Software Rasterizer (SWRAST) draws in software", true},
      {"hardware renderer", std::nullopt, true, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", GPU,
       "GL renderer AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", true},
      {"renderer not known", std::nullopt, true, "", GPU, "GPU render node present, GL renderer unknown", true},
      {"forced gpu without a GPU", "gpu", false, "", GPU, "forced by TARNWICK_DRAWING=gpu"},
      {"forced cpu on a GPU", "cpu", true, "Mesa Intel(R) UHD Graphics 620", CPU, "forced by TARNWICK_DRAWING=cpu"},
      {"forced in capitals", "CPU", true, "Mesa Intel(R) UHD Graphics 620", CPU, "forced by TARNWICK_DRAWING=CPU"},
      {"unknown override", "yes", false, "", CPU,
       "no GPU render node; TARNWICK_DRAWING=yes ignored (gpu or cpu)"},
      {"empty override", "", true, "Mesa Intel(R) UHD Graphics 620", GPU,
       "GL renderer Mesa Intel(R) UHD Graphics 620; TARNWICK_DRAWING= ignored (gpu or cpu)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DrawingInputs inputs{.forced = c.forced, .render_node = c.render_node, .gl_renderer = c.renderer};
    const DrawingChoice choice = choose_drawing_path(inputs);
    EXPECT_EQ(choice.path, c.expected);
    // The reason is compared in full. An accepted override is matched without regard to case but
    // quoted as written, as in TARNWICK_DRAWING=CPU. An ignored one is appended after a semicolon
    // to the reason that really decided, so "yes" without a render node still reads "no GPU render
    // node" first.
    EXPECT_EQ(choice.reason, c.reason);
    // The renderer's name matters only where a render node exists and no accepted override has
    // settled the path. In the other cases the caller can skip asking the GL driver.
    EXPECT_EQ(needs_renderer_name(inputs), c.asks_renderer);
  }
}

TEST(Drawing, RenderNodeIsARenderEntryOfTheDeviceFolder) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const auto dir = std::filesystem::temp_directory_path() / ("tw-drawing-" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::vector<const char*> entries;
    bool expected;
  };
  const Case cases[] = {
      {"empty folder", {}, false},
      {"display card only", {"card0"}, false},
      {"card and render node", {"card0", "renderD128"}, true},
      {"render node alone", {"renderD129"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Ordinary one-byte files take the place of device nodes, so detection has to go by the
    // entry's name and not by its file type.
    for (const char* entry : c.entries) std::ofstream(dir / entry).put('\0');
    EXPECT_EQ(has_render_node(dir), c.expected);
  }
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(has_render_node(dir)) << "a missing folder has no render node";
}

// The GL settings are made once, each only where the user set nothing: a user's
// own value stays, beside it the others are still made, and only what the
// program set is taken back from the programs opened from here and from a
// new start of the program.
TEST(Drawing, GlSettingsKeepTheUsersOwnValues) {
  const auto unset_all = [] {
    // The variable is a string_view, which need not end in a null byte, so it is copied into a
    // string for the C call.
    for (const GlSetting& setting : CPU_PATH_SETTINGS) ::unsetenv(std::string(setting.variable).c_str());
  };
  // The index users names the one setting the user has made in this pass. The extra last pass,
  // where it equals the size of the table, stands for a user who set none.
  for (std::size_t users = 0; users <= std::size(CPU_PATH_SETTINGS); ++users) {
    SCOPED_TRACE(users < std::size(CPU_PATH_SETTINGS) ? std::string(CPU_PATH_SETTINGS[users].variable)
                                                      : std::string("none set by the user"));
    unset_all();
    if (users < std::size(CPU_PATH_SETTINGS)) {
      ::setenv(std::string(CPU_PATH_SETTINGS[users].variable).c_str(), "users", 1);
    }
    // What the program should set itself, in table order: everything but the user's own entry.
    // With three settings and users at 1, that would be entries 0 and 2.
    std::vector<std::string_view> expected;
    for (std::size_t i = 0; i < std::size(CPU_PATH_SETTINGS); ++i) {
      if (i != users) expected.push_back(CPU_PATH_SETTINGS[i].variable);
    }

    // The result tells whether this call set anything, so it would be false if the user had
    // already set every variable.
    EXPECT_EQ(keep_gl_off(), !expected.empty());
    EXPECT_EQ(gl_settings_made(), expected);
    for (std::size_t i = 0; i < std::size(CPU_PATH_SETTINGS); ++i) {
      const GlSetting& setting = CPU_PATH_SETTINGS[i];
      const char* value = std::getenv(std::string(setting.variable).c_str());
      ASSERT_NE(value, nullptr) << setting.variable;
      EXPECT_EQ(std::string_view(value), i == users ? std::string_view("users") : setting.value);
    }
    // Made once: a second call changes nothing.
    EXPECT_FALSE(keep_gl_off());
    EXPECT_EQ(gl_settings_made(), expected);

    // Besides being under test, this readies the next pass: the record of settings made must be
    // empty again before keep_gl_off is expected to act anew.
    drop_gl_settings();
    EXPECT_TRUE(gl_settings_made().empty());
    for (std::size_t i = 0; i < std::size(CPU_PATH_SETTINGS); ++i) {
      const char* value = std::getenv(std::string(CPU_PATH_SETTINGS[i].variable).c_str());
      if (i == users) {
        EXPECT_STREQ(value, "users");
      } else {
        EXPECT_EQ(value, nullptr) << CPU_PATH_SETTINGS[i].variable;
      }
    }
  }
  // The last pass leaves no user value behind, but the earlier ones do, so the variables are
  // cleared whichever pass ran last.
  unset_all();
}

}  // namespace
}  // namespace tw
