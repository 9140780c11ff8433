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

// "e2e_undo_window" {ms}: the undo window of deferred operations scheduled
// from now on. False for every other command.
bool invoke_update_test_command(const InvokeCall& call, InvokeResponder& responder);

}  // namespace tw

#endif
