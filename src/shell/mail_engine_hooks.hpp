#pragma once
// The mail engine's work that the shell starts: the preload of the first
// cached lists, the warm-up of the first accounts and the watchers at
// start-up, and the flush, stop and drop of the quit sequence.

#include <boost/asio/any_io_executor.hpp>

#include <functional>

#include "shell/exit_guard.hpp"

namespace tw {

struct MailEngineHooks {
  std::function<void()> preload_lists;   // blocks on files: runs on the blocking pool
  // Starts its tasks on the executor and returns.
  std::function<void(const boost::asio::any_io_executor&)> warm_up;
  std::function<void()> start_watchers;  // runs inside the runtime
  QuitSteps quit;
};

// The INBOX preload, start_warm_up, start_watchers, then ops_flush_all,
// stop_all_watchers and drop_all_sessions of the process-wide engine.
MailEngineHooks mail_engine_hooks();

}  // namespace tw
