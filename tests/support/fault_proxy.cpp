#include "support/fault_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <tuple>

namespace tw::test {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

struct FaultProxy::State {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  tcp::endpoint server;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::thread thread;

  std::mutex lock;
  std::optional<std::regex> pattern;
  bool after_reply = false;
  bool cut = false;

  // One relayed connection; everything runs on the relay's single thread.
  struct Link {
    asio::ssl::stream<tcp::socket> client;
    tcp::socket upstream;
    // Set once the cutting line was passed on: nothing more reaches the
    // client, and the server's reply to this tag ends the connection.
    std::string withheld_tag;
    bool closed = false;

    void close() {
      closed = true;
      boost::system::error_code ignored;
      client.next_layer().close(ignored);
      upstream.close(ignored);
    }
  };

  // The armed cut takes this line (once); returns whether it does.
  bool takes(const std::string& line, bool& after) {
    std::lock_guard guard(lock);
    if (!pattern || cut || !std::regex_match(line, *pattern)) return false;
    cut = true;
    after = after_reply;
    return true;
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    auto link = std::make_shared<Link>(
        Link{asio::ssl::stream<tcp::socket>(std::move(socket), tls), tcp::socket(io), {}, false});
    auto [handshake] =
        co_await link->client.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(use_awaitable));
    if (handshake) co_return link->close();
    boost::system::error_code ec;
    link->upstream.open(server.protocol(), ec);
    if (!ec) link->upstream.bind(tcp::endpoint(server.address(), 0), ec);
    if (ec) co_return link->close();
    auto [connect] = co_await link->upstream.async_connect(server, asio::as_tuple(use_awaitable));
    if (connect) co_return link->close();
    asio::co_spawn(io, to_client(link), asio::detached);
    co_await to_server(link);
  }

  awaitable<void> to_server(std::shared_ptr<Link> link) {
    std::string pending;
    char buffer[8192];
    while (!link->closed) {
      auto [ec, n] =
          co_await link->client.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
      if (ec || link->closed) co_return link->close();
      pending.append(buffer, n);
      for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
        std::string line = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        std::string text = line.substr(0, line.size() - 1);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        bool after = false;
        if (takes(text, after)) {
          if (!after) co_return link->close();
          link->withheld_tag = text.substr(0, text.find(' '));
        }
        auto [wrote, size] =
            co_await asio::async_write(link->upstream, asio::buffer(line), asio::as_tuple(use_awaitable));
        if (wrote || link->closed) co_return link->close();
      }
    }
  }

  awaitable<void> to_client(std::shared_ptr<Link> link) {
    std::string pending;
    char buffer[8192];
    while (!link->closed) {
      auto [ec, n] =
          co_await link->upstream.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
      if (ec || link->closed) co_return link->close();
      if (link->withheld_tag.empty()) {
        auto [wrote, size] =
            co_await asio::async_write(link->client, asio::buffer(buffer, n), asio::as_tuple(use_awaitable));
        if (wrote) co_return link->close();
        continue;
      }
      // The server's answers to the cutting command stay here; its tagged
      // reply says the server has done it all.
      pending.append(buffer, n);
      const std::string reply = link->withheld_tag + " ";
      for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
        if (pending.compare(0, reply.size(), reply) == 0) co_return link->close();
        pending.erase(0, lf + 1);
      }
    }
  }
};

FaultProxy::FaultProxy(std::string server_host, std::uint16_t server_port, TlsFiles tls)
    : state_(std::make_shared<State>()) {
  state_->server = tcp::endpoint(asio::ip::make_address(server_host), server_port);
  state_->tls.use_certificate_chain_file(tls.cert_file.string());
  state_->tls.use_private_key_file(tls.key_file.string(), asio::ssl::context::pem);
  const tcp::endpoint listen(asio::ip::make_address(state_->host), 0);
  state_->acceptor.open(listen.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(listen);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_] { state->io.run(); });
}

FaultProxy::~FaultProxy() {
  state_->work.reset();
  state_->io.stop();
  state_->thread.join();
}

const std::string& FaultProxy::host() const {
  return state_->host;
}

std::uint16_t FaultProxy::port() const {
  return state_->port;
}

void FaultProxy::cut_at(std::string pattern, bool after_reply) {
  std::lock_guard guard(state_->lock);
  state_->pattern.emplace(pattern);
  state_->after_reply = after_reply;
  state_->cut = false;
}

bool FaultProxy::has_cut() const {
  std::lock_guard guard(state_->lock);
  return state_->cut;
}

}  // namespace tw::test
