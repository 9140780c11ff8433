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
// (platform/test_record.hpp), a JSON array.
// "e2e_drop_files" {paths}: does what dropping those files on the main
// window does, then resolves with null.
// Every other command goes to `next`, the program's own table.
std::shared_ptr<InvokeHandler> make_test_commands(AppShell shell, std::shared_ptr<InvokeHandler> next);

// The body of "e2e_drop_files" (lib/test_commands_actions.cpp).
void drop_files_on_main(const AppShell& shell, const InvokeCall& call, InvokeResponder& responder);

}  // namespace tw

#endif
