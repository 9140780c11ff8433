#pragma once
// The mail engine's tests: a scratch data directory, accounts.json, a
// credential store in memory, a session pool with shortened limits, and
// coroutines run to their end on the fixture's loop.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account_store.hpp"
#include "mail/session_pool.hpp"
#include "secrets/memory_credential_store.hpp"
#include "mail/scratch_data.hpp"
#include "support/fake_server.hpp"

namespace tw::test {

// The password of every fake-server account.
inline constexpr const char* FAKE_PASSWORD = "pw";
inline constexpr const char* FAKE_USER = "alice@example.test";

// A fake server over implicit TLS with a certificate the client trusts.
FakeServerOptions fake_tls();

// What the client and a fake server say from the greeting to the end of the
// login, the server announcing `capabilities`; the next command is c4.
std::string login_script(std::string_view capabilities = "IMAP4rev1");
// The same greeting, but the server refuses the password.
std::string refused_login_script();

class MailTest : public ::testing::Test {
 protected:
  // An account "a1" on the fake server.
  Account add_fake_account(const FakeServer& server, std::string id = "a1") {
    return add_account(std::move(id), server.host(), server.port(), FAKE_USER, FAKE_PASSWORD);
  }

  // Runs `op` on the fixture's loop until it and everything it spawned ends.
  template <typename T>
  T run(boost::asio::awaitable<T> op) {
    std::optional<T> out;
    auto body = [](boost::asio::awaitable<T> inner, std::optional<T>& slot) -> boost::asio::awaitable<void> {
      slot.emplace(co_await std::move(inner));
    };
    spawn(body(std::move(op), out));
    drive();
    return std::move(*out);
  }

  void run(boost::asio::awaitable<void> op) {
    spawn(std::move(op));
    drive();
  }

  // Starts `op` on the loop; it runs with the next run() or drive().
  void spawn(boost::asio::awaitable<void> op) {
    boost::asio::co_spawn(io_, std::move(op), [this](std::exception_ptr e) {
      if (e && !failure_) failure_ = e;
    });
  }

  void drive() {
    io_.restart();
    io_.run();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  // An account whose IMAP server is host:port over implicit TLS, saved to
  // accounts.json (added to the ones saved before), with its password.
  Account add_account(std::string id, std::string host, std::uint16_t port, std::string email,
                      std::string password, Security security = Security::tls) {
    Account account;
    account.id = std::move(id);
    account.name = account.id;
    account.email = std::move(email);
    account.server = {std::move(host), port, security, "127.0.0.1", 465, Security::tls};
    accounts_.push_back(account);
    auto saved = save_accounts(accounts_);
    if (!saved) throw std::runtime_error("cannot save accounts.json");
    static_cast<void>(credentials_.write_secret(account.id, password));
    return account;
  }

  // The program's own limits, far beyond what a loaded machine takes to
  // answer: a test that is about a limit sets its own.
  PoolLimits pool_limits() { return PoolLimits{}; }

  ScratchData data_;
  MemoryCredentialStore credentials_;
  std::vector<Account> accounts_;
  boost::asio::io_context io_;
  std::exception_ptr failure_;
};

}  // namespace tw::test
