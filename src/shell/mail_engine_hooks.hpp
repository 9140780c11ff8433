#pragma once
// The mail engine's work that the shell starts: the preload of the first
// cached lists and the watchers at start-up, and the flush, stop and drop of
// the quit sequence.

#include <functional>

#include "shell/exit_guard.hpp"

namespace tw {

struct MailEngineHooks {
  std::function<void()> preload_lists;   // blocks on files: runs on the blocking pool
  std::function<void()> start_watchers;  // runs inside the runtime
  QuitSteps quit;
};

// The INBOX preload, start_watchers, then ops_flush_all, stop_all_watchers
// and drop_all_sessions of the process-wide engine.
MailEngineHooks mail_engine_hooks();

}  // namespace tw
