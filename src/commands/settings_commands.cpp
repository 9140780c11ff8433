// Preferences and the standing as the desktop's mail program. A settings
// change that could not be stored is refused with the storage error; every
// other failure is one diagnostic line, and the answer carries the current
// state.

#include "commands/handlers.hpp"
#include "store/diagnostic.hpp"
#include "store/settings_file.hpp"

namespace tw::commands {

Task<Settings> settings_get(const CommandServices&) {
  co_return load_settings();
}

Task<Result<Settings>> settings_set(const CommandServices& services, SettingsPatch patch) {
  // Stored first: a change that is not kept must not reach the system or the
  // window either. The save waits for the disk, so it runs on the blocking pool.
  auto save = [patch] { return apply_settings_patch(patch); };
  auto saved = co_await services.blocking->run_in_order(std::move(save));
  if (!saved) co_return std::move(saved).error();
  auto merged = std::move(saved).value();
  if (!merged) co_return merged;
  if (patch.autostart) {
    if (auto error = services.shell->set_start_at_login(*patch.autostart)) log_line("[autostart] ", *error);
  }
  services.shell->apply_window_theme(merged->theme);
  co_return merged;
}

Task<bool> is_default_mail_client(const CommandServices& services) {
  co_return services.shell->is_default_mail_client();
}

Task<bool> make_default_mail_client(const CommandServices& services) {
  if (auto error = services.shell->register_mail_client()) {
    log_line("[default] ", *error);
    co_return false;
  }
  if (!services.shell->is_default_mail_client()) services.shell->offer_default_mail_client();
  co_return services.shell->is_default_mail_client();
}

}  // namespace tw::commands
