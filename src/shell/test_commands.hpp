#pragma once
// Commands that exist only in the end-to-end test build, so that the tests
// can make the back end act without the mail engine.
#ifdef TARNWICK_E2E

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/invoke.hpp"

namespace tw {

using FileDropHook =
    std::function<void(const AppShell&, std::string_view label, DropPhase, std::vector<std::string> paths)>;

// "e2e_emit": emits "mail-event" to window "main" from a runtime worker,
// with the call's arguments as the payload, then resolves with null.
// "e2e_records": the record of what the program handed to the desktop
// (platform/test_record.hpp), a JSON array.
// "e2e_drop": files dropped on window "main", given as the "text/uri-list"
// a drag source hands over (`uriList`): the drag's phases go to `file_drop`,
// the shell's own drop hook, as a real drop on the window would.
// Every other command goes to `next`, the program's own table.
InvokeHandler make_test_commands(AppShell shell, FileDropHook file_drop, InvokeHandler next);

// The "e2e_drop" command; answers once the drop's events are emitted.
void drop_files_for_test(const AppShell& shell, FileDropHook hook, const InvokeCall& call,
                         InvokeResponder& responder);

// "e2e_tray_menu" {id}: the tray menu's item ("open", "compose", "quit") as
// the tray hands it over. "e2e_hide_window": hides window "main" as closing
// it to the tray does. False for every other command.
bool invoke_desktop_test_command(const AppShell& shell, const InvokeCall& call, InvokeResponder& responder);

// "e2e_undo_window" {ms}: the undo window of deferred operations scheduled
// from now on. False for every other command.
bool invoke_update_test_command(const InvokeCall& call, InvokeResponder& responder);

// "e2e_hold" {command, until}: the next call of `command` is held, with
// `until` "request" before the program sees it, with "reply" after the
// program answered it and before the page gets the answer. "e2e_held"
// {command}: whether that call came and is held. "e2e_release" {command}:
// lets it go on; false when no such call is held. False for every other
// command.
bool invoke_hold_test_command(const InvokeCall& call, InvokeResponder& responder, const InvokeHandler& next);
// Holds the call when a hold is set for its command (true), else false.
bool hold_test_call(const InvokeCall& call, InvokeResponder& responder, const InvokeHandler& next);

}  // namespace tw

#endif
