#pragma once
// Running coroutines of the IMAP client to their end inside a test, and
// plain sessions to the scripted fake server.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "imap/errors.hpp"
#include "imap/session.hpp"
#include "support/fake_server.hpp"

namespace tw {

// "refused [CODE] text" for the server's refusal, else the error's own form.
inline void PrintTo(const ImapFailure& failure, std::ostream* out) {
  if (const auto* error = failure.error()) {
    PrintTo(*error, out);
  } else {
    *out << "refused [" << failure.completion()->code << "] " << failure.completion()->text;
  }
}

}  // namespace tw

namespace tw::test {

class ImapTest : public ::testing::Test {
 protected:
  // Runs `op` on the fixture's loop until it ends; sessions made here stay
  // usable for later calls.
  template <typename T>
  T run(boost::asio::awaitable<T> op) {
    std::optional<T> out;
    auto body = [](boost::asio::awaitable<T> inner, std::optional<T>& slot) -> boost::asio::awaitable<void> {
      slot.emplace(co_await std::move(inner));
    };
    std::exception_ptr failure;
    boost::asio::co_spawn(io_, body(std::move(op), out), [&failure](std::exception_ptr e) { failure = e; });
    io_.restart();
    io_.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }

  // A session over plain TCP to the fake server, as if logged in with `capabilities`.
  ImapSession open(const FakeServer& server, std::set<std::string, std::less<>> capabilities = {},
                   Clock::duration io_limit = std::chrono::seconds(5)) {
    auto stream = run(NetStream::connect(server.host(), server.port(), std::chrono::seconds(5)));
    if (!stream) throw std::runtime_error("cannot reach the fake server: " + stream.error().text);
    ImapSession session = session_new(std::move(stream).value(), io_limit);
    session.capabilities = std::move(capabilities);
    return session;
  }

  boost::asio::io_context io_;
};

// A listener that never accepts and never reads: the kernel completes the TCP
// handshake, then the peer stays silent and its receive buffer fills.
class SilentListener {
 public:
  SilentListener() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}, true) { acceptor_.listen(8); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace tw::test
