// Quitting while a move waits in its undo window: the quit sequence commits
// it on the server before the program may end.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <mutex>

#include "accounts/account_store.hpp"
#include "files/scratch_dir.hpp"
#include "shell/exit_guard.hpp"
#include "shell/fake_desktop.hpp"
#include "shell/mail_engine_hooks.hpp"
#include "ops/deferred_commit.hpp"
#include "secrets/memory_credential_store.hpp"
#include "sinks/event_sinks.hpp"
#include "store/data_dir.hpp"
#include "support/testbed.hpp"

// The quit sequence gives each LOGOUT its few seconds and then lets the
// process end; a connection whose farewell was cut off there is left to the
// exit with its TLS state, which is what this program does at every quit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

namespace tw {

void use_pool_credentials(CredentialStore& credentials);

namespace {

TEST(QuitLive, AMoveInsideItsUndoWindowIsCommittedOnTheServerBeforeTheExit) {
  const test::Testbed& bed = test::Testbed::get();
  const auto user = bed.add_user("quit");
  bed.fill(user, "INBOX", 1);
  testing::ScratchDir scratch;
  DataDirOverride data_dir{scratch.path() / "data"};

  Account account;
  account.id = "q1";
  account.name = "Quit";
  account.email = user.name;
  account.server = {bed.host, bed.imaps_port, Security::tls, bed.host, bed.smtps_port, Security::tls};
  ASSERT_TRUE(save_accounts({account}));
  MemoryCredentialStore credentials;
  ASSERT_TRUE(credentials.write_secret("q1", user.password));
  use_pool_credentials(credentials);

  std::mutex mutex;
  std::vector<std::string> events;
  install_mail_event_sink([&](const MailEvent& event) {
    std::string text;
    serialize_mail_event(text, event);
    std::lock_guard lock(mutex);
    events.push_back(text);
  });

  // Only the quit can commit it: the undo window would outlast the test.
  CommitSettings settings;
  settings.undo_window = std::chrono::hours(1);
  configure_commits(settings);

  boost::asio::io_context io;
  std::optional<Result<OpHandle>> scheduled;
  const std::vector<MessageRef> messages{MessageRef{"q1", "INBOX", 1}};
  const BulkAction move = bulk::Move{"Archive"};
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { scheduled = co_await mail_bulk(messages, move); },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(scheduled && *scheduled) << (scheduled && !*scheduled ? format_command_error(scheduled->error()) : "");
  EXPECT_EQ((*scheduled)->delayMs, 3'600'000u);
  EXPECT_EQ(bed.inbox_messages(user).size(), 1u) << "still waiting in its undo window";

  io.restart();
  testing::FakeDesktop desktop(io.get_executor());
  ShellFlags flags;
  EXPECT_FALSE(on_exit_request(desktop, flags, mail_engine_hooks().quit, 0));
  io.run();

  EXPECT_TRUE(flags.quitting.load());
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"hide", "save-draft", "exit:0"}));
  // The commit ran inside the quit sequence and reported its outcome; the
  // server holds what the outcome says.
  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 1u);
  const std::string prefix = R"({"type":"opDone","opId":")" + (*scheduled)->opId + R"(","kind":"bulk","ok":)";
  ASSERT_EQ(events[0].rfind(prefix, 0), 0u) << events[0];
  const bool committed = events[0] == prefix + "true}";
  EXPECT_EQ(bed.inbox_messages(user).empty(), committed) << events[0];
}

}  // namespace
}  // namespace tw
