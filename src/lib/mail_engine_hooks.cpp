/*
 * Binds one engine's operations to the shell's start and quit hooks; each lambda shares ownership,
 * keeping the engine alive while the hooks exist.
 */
#include "lib/mail_engine_hooks.hpp"

#include "accounts/account_store.hpp"

namespace tw {

MailEngineHooks mail_engine_hooks(std::shared_ptr<MailEngine> engine) {
  MailEngineHooks hooks;
  hooks.start_watchers = [engine] { engine->start_watchers(); };
  hooks.quit.flush_ops = [engine]() -> boost::asio::awaitable<void> { co_await engine->flush_ops(); };
  hooks.quit.stop_watchers = [engine] {
    // Accounts are loaded when this step runs, not when the hooks are built.
    for (const Account& account : load_accounts()) engine->stop_watcher(account.id);
  };
  hooks.quit.drop_sessions = [engine]() -> boost::asio::awaitable<void> {
    for (const Account& account : load_accounts()) co_await engine->drop_session(account.id);
  };
  return hooks;
}

}  // namespace tw
