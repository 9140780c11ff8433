#pragma once
// The mail engine's work that the shell starts: the watchers at start-up,
// and the flush, stop and drop of the quit sequence.

#include <functional>

#include "lib/exit_guard.hpp"

namespace tw {

struct MailEngineHooks {
  std::function<void()> start_watchers;  // runs inside the runtime
  QuitSteps quit;
};

// start_watchers, then ops_flush_all, stop_all_watchers and
// drop_all_sessions of the process-wide engine.
MailEngineHooks mail_engine_hooks();

}  // namespace tw
