#pragma once
// The mail engine's work that the shell starts: the watchers at start-up,
// and the flush, stop and drop of the quit sequence.

#include <functional>
#include <memory>

#include "commands/mail_engine.hpp"
#include "lib/exit_guard.hpp"

namespace tw {

struct MailEngineHooks {
  std::function<void()> start_watchers;  // runs inside the runtime
  QuitSteps quit;
};

// Over the engine the commands use: every account of accounts.json has its
// watcher stopped and its pooled session dropped, one after the other.
MailEngineHooks mail_engine_hooks(std::shared_ptr<MailEngine> engine);

}  // namespace tw
