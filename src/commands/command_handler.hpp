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

struct CommandServices {
  // The runtime every command task runs on.
  boost::asio::any_io_executor executor;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<MailEngine> engine;
  // Where account passwords are kept; credential calls run on `blocking`.
  std::shared_ptr<CredentialStore> credentials;
  BlockingPool* blocking = &BlockingPool::shared();
};

// Knows the 30 commands of the page. Each call of a known command starts
// its own task on `services.executor` and is answered exactly once.
std::shared_ptr<InvokeHandler> make_command_handler(CommandServices services);

}  // namespace tw
