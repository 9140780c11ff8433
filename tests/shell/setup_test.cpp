/*
 * Checks the start sequence by giving run_setup steps that write their names into a list, then
 * comparing that list with the expected order. A Recorder builds the steps, and its switches
 * decide whether the data home resolves, the window fails or a tray comes up. The tray step
 * reports through the ShellFlags that the test also hands to run_setup, so both must use the same
 * object.
 */
#include <gtest/gtest.h>

#include "shell/setup.hpp"

namespace tw {
namespace {

struct Recorder {
  std::vector<std::string> order;
  bool window_fails = false;
  bool tray_builds = true;
  bool home_resolves = true;
  ShellFlags flags;

  // The lambdas hold a pointer to this Recorder, so it must stay alive and in place until
  // run_setup has returned.
  SetupSteps steps() {
    SetupSteps s;
    s.data_home = [this]() -> std::optional<std::filesystem::path> {
      // The name goes in before the outcome is decided, here and in the window step, so a failing
      // step still appears as the last entry.
      order.push_back("home");
      if (!home_resolves) return std::nullopt;
      return std::filesystem::path("/home/u/.local/share");
    };
    s.set_data_dir = [this](const std::filesystem::path& p) { order.push_back("data_dir " + p.string()); };
    s.migrate = [this](const std::filesystem::path& p) { order.push_back("migrate " + p.string()); };
    s.preload_lists = [this] { order.push_back("preload"); };
    s.install_sinks = [this] { order.push_back("sinks"); };
    s.create_window = [this]() -> Result<void> {
      order.push_back("window");
      if (window_fails) return command_error_new(ErrorCode::unknown, "no display");
      return {};
    };
    s.setup_tray = [this] {
      order.push_back("tray");
      // Without a tray the flag keeps its initial value; the step returns nothing, so the flag is
      // the sole sign of success.
      if (tray_builds) flags.tray_available = true;
    };
    s.handle_cli_mailto = [this](const std::vector<std::string>& args) {
      order.push_back("mailto " + std::to_string(args.size()));
    };
    s.show_window = [this] { order.push_back("show"); };
    s.start_watchers_task = [this] { order.push_back("watchers"); };
    s.purge_temp_task = [this] { order.push_back("purge"); };
    return s;
  }
};

TEST(Setup, RunsItsStepsInOrder) {
  Recorder r;
  ASSERT_TRUE(run_setup(r.steps(), {"p", "mailto:x"}, r.flags));
  // The data directory gets the application's folder appended, while migrate receives the bare
  // data home. "mailto 2" counts the program name too.
  EXPECT_EQ(r.order, (std::vector<std::string>{"home", "data_dir /home/u/.local/share/com.tarnwick.mail",
                                               "migrate /home/u/.local/share", "preload", "sinks", "window", "tray",
                                               "mailto 2", "show", "watchers", "purge"}));
}

TEST(Setup, AWindowFailureStopsAfterTheSinksAndBeforeTheTray) {
  Recorder r;
  r.window_fails = true;
  auto result = run_setup(r.steps(), {"p"}, r.flags);
  ASSERT_FALSE(result);
  EXPECT_EQ(format_command_error(result.error()), "Unknown: no display");
  // The list ends with the failing step itself, so neither the tray nor the tasks after it were
  // started.
  EXPECT_EQ(r.order, (std::vector<std::string>{"home", "data_dir /home/u/.local/share/com.tarnwick.mail",
                                               "migrate /home/u/.local/share", "preload", "sinks", "window"}));
}

TEST(Setup, AnUnresolvedDataHomeStopsAtOnce) {
  Recorder r;
  r.home_resolves = false;
  EXPECT_FALSE(run_setup(r.steps(), {"p"}, r.flags));
  EXPECT_EQ(r.order, std::vector<std::string>{"home"});
}

TEST(Setup, HiddenKeepsTheWindowHiddenOnlyWithATray) {
  struct Case {
    std::vector<std::string> args;
    bool tray;
    bool shown;
  };
  // The switch must match exactly: other capitals or an added value leave the window shown. Its
  // place among the arguments does not matter, as the case with "x" before it shows.
  const std::vector<Case> cases = {
      {{"p", "--hidden"}, true, false},
      {{"p", "--hidden"}, false, true},
      {{"p", "--HIDDEN"}, true, true},
      {{"p", "--hidden=1"}, true, true},
      {{"p", "x", "--hidden"}, true, false},
      {{"p"}, true, true},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.tray_builds = c.tray;
    ASSERT_TRUE(run_setup(r.steps(), c.args, r.flags));
    // A hidden start is seen by the absence of "show" from the list; the run itself still
    // succeeds.
    const bool shown = std::find(r.order.begin(), r.order.end(), "show") != r.order.end();
    EXPECT_EQ(shown, c.shown) << c.args.back() << " tray " << c.tray;
  }
}

}  // namespace
}  // namespace tw
