/*
 * Puts the test commands in front of the program's own table `next`. Each call is offered to the
 * test handlers in turn, and the first that returns true has taken it.
 */
#ifdef TARNWICK_E2E
#include "shell/test_commands.hpp"

#include <boost/asio/post.hpp>

#include "platform/test_record.hpp"

namespace tw {

InvokeHandler make_test_commands(AppShell shell, FileDropHook file_drop, InvokeHandler next) {
  return [shell = std::move(shell), file_drop = std::move(file_drop), next = std::move(next)](
             const InvokeCall& call, InvokeResponder& responder) {
    if (call.command == "e2e_records") {
      responder.resolve(test_events_json());
      return true;
    }
    if (invoke_desktop_test_command(shell, call, responder)) return true;
    if (call.command == "e2e_drop") {
      drop_files_for_test(shell, file_drop, call, responder);
      return true;
    }
    if (invoke_update_test_command(call, responder)) return true;
    // A held call has to be caught before `next` sees it, so this check stands ahead of the
    // hand-over below.
    if (invoke_hold_test_command(call, responder, next) || hold_test_call(call, responder, next)) return true;
    if (call.command != "e2e_emit") return next && next(call, responder);
    // The payload is copied and the responder moved in, since `call` and `responder` are only
    // references here.
    boost::asio::post(shell.executor(), [shell, payload = call.payload, responder = std::move(responder)]() mutable {
      shell.emit("main", "mail-event", payload);
      responder.resolve("null");
    });
    return true;
  };
}

}  // namespace tw
#endif
