// The response framing of read_response over a real loopback connection.
// Input: one byte of chunk-size seed, then the server's bytes. The server
// writes them in chunks of varying size, yielding between chunks, so lines,
// literal markers and literals are split across reads at many points; then
// it closes. The client reads responses until the stream ends and must never
// crash, hang or lose its own bookkeeping.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "imap/session.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::awaitable<void> serve(tcp::socket socket, std::string bytes, unsigned seed) {
  std::size_t at = 0;
  unsigned step = seed | 1u;
  while (at < bytes.size()) {
    step = step * 1103515245u + 12345u;
    const std::size_t size = std::min<std::size_t>(bytes.size() - at, 1 + (step >> 16) % 97);
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer(bytes.data() + at, size),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    at += size;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

asio::awaitable<void> read_all(std::uint16_t port, bool& done) {
  auto connected = co_await tw::NetStream::connect("127.0.0.1", port, std::chrono::seconds(5));
  if (!connected) {
    done = true;
    co_return;
  }
  tw::ImapSession session = tw::session_new(std::move(connected).value(), std::chrono::seconds(5));
  session.selected = tw::SelectedMailbox{"INBOX", 0, 1, 1};
  tw::ExchangeBudget budget{tw::Clock::now() + std::chrono::seconds(5), 1 << 20};
  for (int i = 0; i < 10'000; ++i) {
    auto response = co_await tw::read_response(session, std::chrono::seconds(5), &budget);
    if (!response) break;
    if (tw::debug_form(*response).empty()) std::abort();
  }
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  static asio::io_context io;
  static tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool done = false;
  asio::co_spawn(io, read_all(acceptor.local_endpoint().port(), done), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        co_await serve(std::move(socket), bytes, data[0]);
      },
      asio::detached);
  io.restart();
  io.run();
  if (!done) std::abort();
  return 0;
}
