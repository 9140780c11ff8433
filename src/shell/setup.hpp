#pragma once
// The program's own start-up work, run once on the main thread when the
// main loop is ready: data directory, migration, the preload of the first
// cached lists, event sinks, window, tray, the command line's mailto: links,
// showing the window, background jobs.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop.hpp"
#include "records/error.hpp"

namespace tw {

// Each step as the running program does it; tests give fakes.
struct SetupSteps {
  // The user's data home, under which the data directory and the folders of
  // older installations lie; none when it cannot be resolved.
  std::function<std::optional<std::filesystem::path>()> data_home;
  std::function<void(const std::filesystem::path& data_dir)> set_data_dir;
  std::function<void(const std::filesystem::path& data_home)> migrate;
  std::function<void()> preload_lists;  // a job on the blocking pool
  std::function<void()> install_sinks;
  std::function<Result<void>()> create_window;
  std::function<void()> setup_tray;  // sets flags.tray_available on success
  std::function<void(const std::vector<std::string>& args)> handle_cli_mailto;
  std::function<void()> show_window;
  std::function<void()> start_watchers_task;  // one start_watchers, a task on the runtime
  // A job on the blocking pool: old attachment folders and the temporary
  // files that saves of an earlier run left in the data directory.
  std::function<void()> purge_temp_task;
};

// Steps 1 and 5 (data home, window) end the start with their error; every
// other step keeps its failures to itself.
Result<void> run_setup(const SetupSteps& steps, const std::vector<std::string>& args, const ShellFlags& flags);

}  // namespace tw
