#include "shell/mail_engine_hooks.hpp"

#include "mail/cache_preload.hpp"
#include "mail/owed_sends.hpp"
#include "mail/session_pool.hpp"
#include "mail/warm_up.hpp"
#include "ops/deferred_commit.hpp"
#include "watcher/watcher.hpp"

namespace tw {

MailEngineHooks mail_engine_hooks() {
  MailEngineHooks hooks;
  hooks.preload_lists = [] { inbox_preload().run(); };
  hooks.warm_up = [](const boost::asio::any_io_executor& executor) {
    start_warm_up(executor);
    // Behind the warm-up's sessions: what sends cut short by the last run
    // still owe (a copy in Sent above all).
    start_finishing_all_owed_sends();
  };
  hooks.start_watchers = [] { start_watchers(); };
  hooks.quit.flush_ops = [] { return ops_flush_all(); };
  hooks.quit.stop_watchers = [] { stop_all_watchers(); };
  hooks.quit.drop_sessions = [] { return drop_all_sessions(); };
  return hooks;
}

}  // namespace tw
