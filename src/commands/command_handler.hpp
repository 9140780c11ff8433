#pragma once
// The program's command table as the platform's invoke handler.

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "async/blocking_pool.hpp"
#include "commands/mail_engine.hpp"
#include "commands/shell.hpp"
#include "platform/invoke.hpp"
#include "secrets/credential_store.hpp"

namespace tw {

// The strands that keep the writes of one stored file in arrival order.
struct CommandLanes;

struct CommandServices {
  // The runtime every command task runs on.
  boost::asio::any_io_executor executor;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<MailEngine> engine;
  // Where account passwords are kept; credential calls run on `blocking`.
  std::shared_ptr<CredentialStore> credentials;
  BlockingPool* blocking = &BlockingPool::shared();
  // Made by make_command_handler when none is given.
  std::shared_ptr<const CommandLanes> lanes;
};

// Knows the 30 commands of the page. A call of a known command starts its
// own task on `services.executor`, which answers it exactly once, and gives
// true; an unknown name leaves the responder alone and gives false. Commands
// run concurrently, except that those writing the same stored file (the
// accounts, the settings, the local drafts) before their first wait start
// one after another in the order they were invoked, so the last call's
// content is the one that stays.
bool invoke_handler(const CommandServices& services, const InvokeCall& call, InvokeResponder& responder);

// invoke_handler with these services, as the platform takes it; an engine is
// made when none is given.
InvokeHandler make_command_handler(CommandServices services);

}  // namespace tw
