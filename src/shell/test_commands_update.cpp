#ifdef TARNWICK_E2E
#include <chrono>

#include "shell/test_commands.hpp"
#include "ops/deferred_commit.hpp"
#include "records/ipc_value.hpp"

namespace tw {

// A deferred operation must still be pending when an update flushes it; the
// normal window is too short to hold across several page steps on a loaded
// machine, so the test lengthens it.
bool invoke_update_test_command(const InvokeCall& call, InvokeResponder& responder) {
  if (call.command != "e2e_undo_window") return false;
  auto payload = json::parse_ipc_value(call.payload);
  const json::IpcValue* ms = payload ? payload->find("ms") : nullptr;
  if (ms == nullptr || ms->kind() != json::IpcValue::Kind::number ||
      ms->as_number().cls != json::NumberClass::unsigned_int) {
    responder.reject(invalid_argument_text(call.command, "ms", "not a number of milliseconds"));
    return true;
  }
  configure_commits(CommitSettings{.undo_window = std::chrono::milliseconds(ms->as_number().u)});
  responder.resolve("null");
  return true;
}

}  // namespace tw
#endif
