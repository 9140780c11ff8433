#ifdef TARNWICK_E2E
#include "shell/test_commands.hpp"

#include "shell/app_desktop.hpp"
#include "shell/tray_menu.hpp"
#include "records/ipc_value.hpp"

namespace tw {

bool invoke_desktop_test_command(const AppShell& shell, const InvokeCall& call, InvokeResponder& responder) {
  if (call.command == "e2e_hide_window") {
    // As closing the window to the tray does: a hidden window has no focus,
    // so new mail is announced.
    shell.hide_window("main");
    responder.resolve("null");
    return true;
  }
  if (call.command != "e2e_tray_menu") return false;
  auto payload = json::parse_ipc_value(call.payload);
  const json::IpcValue* id = payload ? payload.value().find("id") : nullptr;
  if (id == nullptr || id->kind() != json::IpcValue::Kind::string) {
    responder.reject("e2e_tray_menu needs {id: string}");
    return true;
  }
  // Calls arrive on the main thread, where the tray runs its menu too. The
  // tray may be missing on the test bus (no StatusNotifierWatcher); its menu
  // is reached through the same handler.
  AppDesktop desktop;
  desktop.attach(shell);
  on_tray_menu_event(desktop, id->text());
  responder.resolve("null");
  return true;
}

}  // namespace tw
#endif
