/*
 * Checks that choose_web_renderer sets the WebKit variable to 1 when the given folder has no
 * render node, and otherwise leaves the environment as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/render_choice.hpp"

namespace tw {
namespace {

constexpr const char* VARIABLE = "WEBKIT_DISABLE_DMABUF_RENDERER";

class RenderChoice : public ::testing::Test {
 protected:
  // The variable belongs to the whole process. Clearing it here keeps a value inherited from the
  // shell from passing for the user's choice, and clearing it again afterwards protects later
  // tests.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-render-choice-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::unsetenv(VARIABLE);
  }
  void TearDown() override {
    ::unsetenv(VARIABLE);
    std::filesystem::remove_all(dir_);
  }
  void add(const char* name) { std::ofstream(dir_ / name).put('\0'); }
  // A missing variable gets its own marker, so it cannot be confused with one set to an empty
  // value.
  static std::string chosen() {
    const char* value = std::getenv(VARIABLE);
    return value == nullptr ? "(unset)" : value;
  }

  std::filesystem::path dir_;
};

TEST_F(RenderChoice, AsksForSharedMemoryOnlyWithoutARenderNode) {
  struct Case {
    const char* name;
    const char* entries[2];
    const char* expected;
  };
  const Case cases[] = {
      {"empty folder", {nullptr, nullptr}, "1"},
      {"display card only", {"card0", nullptr}, "1"},
      {"render node", {"card0", "renderD128"}, "(unset)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const char* entry : c.entries) {
      if (entry != nullptr) add(entry);
    }
    ::unsetenv(VARIABLE);
    choose_web_renderer(dir_);
    EXPECT_EQ(chosen(), c.expected);
  }
}

TEST_F(RenderChoice, NoDeviceFolderCountsAsNoRenderNode) {
  choose_web_renderer(dir_ / "missing");
  EXPECT_EQ(chosen(), "1");
}

TEST_F(RenderChoice, KeepsTheUsersOwnChoice) {
  ::setenv(VARIABLE, "0", 1);
  // The folder is empty, which would give "1" if the variable were unset, so reading "0" shows
  // that the existing value won.
  choose_web_renderer(dir_);
  EXPECT_EQ(chosen(), "0");
}

}  // namespace
}  // namespace tw
