/*
 * Drives the injected start-up steps in one fixed order, stopping early only when the data home is
 * missing or the window fails.
 */
#include "shell/setup.hpp"

#include "platform/app_context.hpp"
#include "shell/mailto.hpp"

namespace tw {

Result<void> run_setup(const SetupSteps& steps, const std::vector<std::string>& args, const ShellFlags& flags) {
  const std::optional<std::filesystem::path> home = steps.data_home();
  if (!home) return command_error_new(ErrorCode::storage, "the per-user data folder cannot be resolved");
  steps.set_data_dir(*home / std::string(APP_IDENTIFIER));
  steps.migrate(*home);
  steps.preload_lists();
  steps.install_sinks();
  if (auto created = steps.create_window(); !created) return created;
  steps.setup_tray();
  steps.handle_cli_mailto(args);
  // Has to follow setup_tray, which sets tray_available: without a tray icon a hidden start would
  // leave no window to reach.
  if (!(has_hidden_flag(args) && flags.tray_available.load())) steps.show_window();
  steps.start_watchers_task();
  steps.purge_temp_task();
  return {};
}

}  // namespace tw
