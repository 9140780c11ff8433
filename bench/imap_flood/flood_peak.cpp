// The peak memory of one command that a server floods, and whether the
// account's next command works. A server thread on loopback answers the first
// connection's command with one response again and again (or, for the honest
// scenarios, with one large answer and its OK), and any later connection's
// command with a plain OK; the program prints the first command's outcome,
// its time, the CPU time of the thread that ran it, the second's outcome and
// the process's peak resident memory.
// Usage: imap_flood_peak SCENARIO, one of search, flags, literals, small,
// status (floods), honest-search, honest-literal, or flag-line-ORDER-COUNT
// (ORDER asc or desc): one FETCH line of COUNT flags "\f0" and on as the
// answer to opening a message, which the server makes as it sends it; and
// floor-flag-line-ORDER-COUNT, the same bytes read and searched for line
// ends with memchr, the least any client does with them.

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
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

// A flag-line scenario's order and count.
struct FlagLine {
  bool descending = false;
  std::size_t count = 0;
};

std::optional<FlagLine> flag_line_of(std::string scenario) {
  if (scenario.rfind("floor-", 0) == 0) scenario.erase(0, 6);
  for (const bool descending : {false, true}) {
    const std::string prefix = descending ? "flag-line-desc-" : "flag-line-asc-";
    if (scenario.rfind(prefix, 0) == 0) return FlagLine{descending, std::stoul(scenario.substr(prefix.size()))};
  }
  return std::nullopt;
}

// Writes "* 5 FETCH (UID 5 FLAGS (\f... \Seen))" in pieces of about a
// megabyte, made as they go.
void write_flag_line(tcp::socket& socket, FlagLine line, boost::system::error_code& ec) {
  std::string piece = "* 5 FETCH (UID 5 FLAGS (";
  for (std::size_t i = 0; i < line.count && !ec; ++i) {
    if (i > 0) piece += ' ';
    piece += "\\f";
    piece += std::to_string(line.descending ? line.count - 1 - i : i);
    if (piece.size() >= (1u << 20)) {
      asio::write(socket, asio::buffer(piece), ec);
      piece.clear();
    }
  }
  piece += " \\Seen))\r\n";
  if (!ec) asio::write(socket, asio::buffer(piece), ec);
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
    if (const auto line = flag_line_of(scenario)) {
      write_flag_line(socket, *line, ec);
      if (!ec) asio::write(socket, asio::buffer(tag + " OK done\r\n"), ec);
    } else if (scenario == "honest-search") {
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

// User and system time of the calling thread (the client's: the server
// thread's sending is not counted).
double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The floor: the answer read as bytes up to the tagged OK, each read
// searched for line ends.
asio::awaitable<std::string> read_as_bytes(tw::NetStream& stream) {
  auto written = co_await stream.write_all("c1 UID FETCH 5 (UID FLAGS BODY.PEEK[])\r\n", std::chrono::seconds(60));
  if (!written) co_return "write failed";
  std::string chunk(1 << 16, '\0');
  std::string tail;
  std::size_t total = 0;
  std::size_t lines = 0;
  for (;;) {
    auto got = co_await stream.read_some(chunk.data(), chunk.size(), std::chrono::seconds(60));
    if (!got || *got == 0) co_return "read failed";
    total += *got;
    const char* at = chunk.data();
    const char* const end = chunk.data() + *got;
    while (const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
      ++lines;
      at = static_cast<const char*>(lf) + 1;
    }
    tail.append(chunk.data(), *got);
    if (tail.size() > 16) tail.erase(0, tail.size() - 16);
    if (tail.ends_with("c1 OK done\r\n")) break;
  }
  co_return "ok, " + std::to_string(total) + " bytes in " + std::to_string(lines) + " lines";
}

asio::awaitable<std::string> first_command(tw::ImapSession& session, const std::string& scenario) {
  if (scenario == "search" || scenario == "honest-search") {
    tw::ImapCommand command{{}, "UID SEARCH ALL"};
    auto found = co_await tw::search_numbers(session, std::move(command));
    if (!found) co_return tw::format_command_error(found.error());
    co_return "ok, " + std::to_string(found->size()) + " numbers";
  }
  if (scenario == "flags" || scenario == "literals" || scenario == "honest-literal" || flag_line_of(scenario)) {
    auto records = co_await tw::uid_fetch(session, "1", "(UID FLAGS BODY.PEEK[])", true);
    if (!records) co_return tw::format_command_error(records.error());
    std::size_t body = records->empty() || !records->front().body ? 0 : records->front().body->size();
    std::size_t flags = records->empty() ? 0 : records->front().flags.size();
    co_return "ok, " + std::to_string(records->size()) + " records, body " + std::to_string(body) + " bytes, " +
        std::to_string(flags) + " flags kept";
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
  if (scenario.rfind("floor-", 0) == 0) co_return co_await read_as_bytes(*stream);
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
  const double cpu_before = thread_cpu_seconds();
  auto first = asio::co_spawn(io, exchange(port, scenario), asio::use_future);
  io.run();
  const auto first_outcome = first.get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double cpu = thread_cpu_seconds() - cpu_before;
  const long peak = peak_rss_kb();
  io.restart();
  auto second = asio::co_spawn(io, exchange(port, ""), asio::use_future);
  io.run();
  std::printf("%s: %s in %.3f s, CPU %.3f s; next command: %s; peak RSS %.1f MB\n", scenario.c_str(),
              first_outcome.c_str(), seconds, cpu, second.get().c_str(), static_cast<double>(peak) / 1024.0);
  std::fflush(stdout);
  // The server thread uses the acceptor and the scenario of this frame: it
  // is woken from its accept and waited for before they go.
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);
  server.join();
  return 0;
}
