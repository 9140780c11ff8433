#pragma once
// Commands that exist only in the end-to-end test build, so that the tests
// can make the back end act without the mail engine.
#ifdef TARNWICK_E2E

#include <memory>

#include "platform/app.hpp"

namespace tw {

// "e2e_emit": emits "mail-event" to window "main" from a runtime worker,
// with the call's arguments as the payload, then resolves with null.
// "e2e_records": the record of what the program handed to the desktop
// (platform/test_record.hpp), a JSON array. Every
// other command goes to `next`, the program's own table.
std::shared_ptr<InvokeHandler> make_test_commands(AppShell shell, std::shared_ptr<InvokeHandler> next);

// "e2e_tray_menu" {id}: the tray menu's item ("open", "compose", "quit") as
// the tray hands it over. "e2e_hide_window": hides window "main" as closing
// it to the tray does. False for every other command.
bool invoke_desktop_test_command(const AppShell& shell, const InvokeCall& call, InvokeResponder& responder);

}  // namespace tw

#endif
