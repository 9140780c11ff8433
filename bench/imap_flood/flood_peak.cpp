// The peak memory of one command that a server floods, and whether the
// account's next command works. A server thread on loopback answers the first
// connection's command with one response again and again (or, for the honest
// scenarios, with one large answer and its OK), and any later connection's
// command with a plain OK; the program prints the first command's outcome,
// its time, the second's outcome and the process's peak resident memory.
// Usage: imap_flood_peak SCENARIO, one of search, flags, literals, small,
// status (floods), honest-search, honest-literal.

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "imap/fetch.hpp"
#include "imap/mailbox.hpp"
#include "imap/session.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t HONEST_LITERAL = 150u << 20;

std::string numbers(std::uint32_t first, std::uint32_t count) {
  std::string out;
  for (std::uint32_t i = 0; i < count; ++i) out += (i ? " " : "") + std::to_string(first + i);
  return out;
}

// What the server repeats for a flood.
std::string flood_piece(const std::string& scenario) {
  if (scenario == "search") return "* SEARCH " + numbers(100000, 3000) + "\r\n";
  if (scenario == "flags") {
    std::string flags;
    for (int i = 0; i < 1500; ++i) flags += (i ? " \\f" : "\\f") + std::to_string(i);
    return "* 1 FETCH (UID 1 FLAGS (" + flags + "))\r\n";
  }
  if (scenario == "literals") return "* 1 FETCH (UID 1 BODY[] {65536}\r\n" + std::string(65536, 'x') + ")\r\n";
  if (scenario == "small") return "* 1 EXISTS\r\n";
  if (scenario == "status") return "* OK still here\r\n";
  return {};
}

void serve(tcp::acceptor& acceptor, const std::string& scenario) {
  for (int connection = 0;; ++connection) {
    tcp::socket socket(acceptor.get_executor());
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) return;
    asio::streambuf request;
    asio::read_until(socket, request, "\r\n", ec);
    if (ec) continue;
    std::istream in(&request);
    std::string line;
    std::getline(in, line);
    const std::string tag = line.substr(0, line.find(' '));
    if (connection > 0) {
      asio::write(socket, asio::buffer(tag + " OK done\r\n"), ec);
      continue;
    }
    if (scenario == "honest-search") {
      asio::write(socket, asio::buffer("* SEARCH " + numbers(1, 60000) + "\r\n" + tag + " OK done\r\n"), ec);
    } else if (scenario == "honest-literal") {
      asio::write(socket, asio::buffer("* 1 FETCH (UID 1 FLAGS (\\Seen) BODY[] {" + std::to_string(HONEST_LITERAL) + "}\r\n"), ec);
      const std::string piece(1 << 20, 'm');
      for (std::size_t sent = 0; sent < HONEST_LITERAL && !ec; sent += piece.size()) asio::write(socket, asio::buffer(piece), ec);
      asio::write(socket, asio::buffer(")\r\n" + tag + " OK done\r\n"), ec);
    } else {
      const std::string piece = flood_piece(scenario);
      while (!ec) asio::write(socket, asio::buffer(piece), ec);
    }
  }
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

asio::awaitable<std::string> first_command(tw::ImapSession& session, const std::string& scenario) {
  if (scenario == "search" || scenario == "honest-search") {
    tw::ImapCommand command{{}, "UID SEARCH ALL"};
    auto found = co_await tw::search_numbers(session, std::move(command));
    if (!found) co_return tw::format_command_error(found.error());
    co_return "ok, " + std::to_string(found->size()) + " numbers";
  }
  if (scenario == "flags" || scenario == "literals" || scenario == "honest-literal") {
    auto records = co_await tw::uid_fetch(session, "1", "(UID FLAGS BODY.PEEK[])", true);
    if (!records) co_return tw::format_command_error(records.error());
    std::size_t body = records->empty() || !records->front().body ? 0 : records->front().body->size();
    co_return "ok, " + std::to_string(records->size()) + " records, body " + std::to_string(body) + " bytes";
  }
  tw::ImapCommand command{{}, "NOOP"};
  auto outcome = co_await tw::run_command(session, std::move(command));
  if (!outcome) {
    const auto* error = outcome.failure().error();
    co_return error ? tw::format_command_error(*error) : "refused";
  }
  co_return "ok, " + std::to_string(outcome.value().responses.size()) + " responses";
}

asio::awaitable<std::string> exchange(std::uint16_t port, std::string scenario) {
  auto stream = co_await tw::NetStream::connect("127.0.0.1", port, std::chrono::seconds(5));
  if (!stream) co_return "connect failed";
  tw::ImapSession session = tw::session_new(std::move(stream).value());
  if (scenario.empty()) {
    tw::ImapCommand command{{}, "NOOP"};
    auto outcome = co_await tw::run_command(session, std::move(command));
    co_return outcome ? "ok" : "failed";
  }
  co_return co_await first_command(session, scenario);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCENARIO\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  asio::io_context server_io;
  tcp::acceptor acceptor(server_io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] { serve(acceptor, scenario); });

  asio::io_context io;
  const auto started = std::chrono::steady_clock::now();
  auto first = asio::co_spawn(io, exchange(port, scenario), asio::use_future);
  io.run();
  const auto first_outcome = first.get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long peak = peak_rss_kb();
  io.restart();
  auto second = asio::co_spawn(io, exchange(port, ""), asio::use_future);
  io.run();
  std::printf("%s: %s in %.2f s; next command: %s; peak RSS %.1f MB\n", scenario.c_str(), first_outcome.c_str(),
              seconds, second.get().c_str(), static_cast<double>(peak) / 1024.0);
  boost::system::error_code ec;
  acceptor.close(ec);
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);
  server.detach();
  return 0;
}
