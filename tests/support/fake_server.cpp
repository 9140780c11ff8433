/*
 * Runs a scripted line protocol server inside the test process, on a port the system picks, and
 * records where the client strays from the script. parse_script turns each script into a list of
 * steps, and the constructor starts one thread that runs the io_context. The accept loop hands the
 * next scenario to each new connection, in order of arrival, and a coroutine carries out its steps
 * one by one. Problems, progress and counters pass to the test's thread under one mutex, while
 * sockets and events belong to the io thread. finish() waits for the scripts to end, adds those
 * still under way, then stops the loop and joins the thread; the destructor does the same when the
 * test did not.
 */
#include "support/fake_server.hpp"

// GCC 12 warns about std::function members inside <regex> that it cannot see
// initialised (a known false positive at -O1 and above).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <list>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <variant>

#include "async/clock.hpp"

namespace tw::test {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// The event of an A: step that the client closing this connection raises.
constexpr std::string_view CLIENT_CLOSED = "<closed>";

// Resolves the escapes of an R: step in one pass, so that `a\x0d\\` becomes the three bytes a, CR
// and backslash. An escape it does not know is an error with the script's line number rather than
// being passed through.
std::string unescape(std::string_view text, int line) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash. A text that ends in a single backslash has
    // none, and without this check the switch would read past the end.
    if (++i == text.size()) throw std::invalid_argument("script line " + std::to_string(line) + ": lone backslash");
    switch (text[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        unsigned value = 0;
        // substr shortens its result at the end of the text, so `\x4` as the last characters gives
        // one digit, which the size check below rejects.
        auto digits = text.substr(i + 1, 2);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // from_chars stops at the first character that is no hex digit and still reports success:
        // for `\x4g` it yields 4 with `end` after one digit. Comparing `end` catches that.
        if (digits.size() != 2 || ec != std::errc() || end != digits.data() + 2)
          throw std::invalid_argument("script line " + std::to_string(line) + ": \\x needs two hex digits");
        out += static_cast<char>(value);
        // Passes the two digits; `i` stood on the x, and the loop's own increment then leaves the
        // second digit.
        i += 2;
        break;
      }
      default:
        throw std::invalid_argument("script line " + std::to_string(line) + ": unknown escape \\" + text[i]);
    }
  }
  return out;
}

// Writes a byte in the form unescape() reads back, e.g. 0x1b as `\x1b`: the high half is 1, the
// low half 11, which picks 'b'. The parameter is unsigned because a negative char would index
// outside the table.
void append_hex(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 15];
}

// Shows a received line with its control bytes, for problem messages.
std::string visible(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c == 0x7f)
      append_hex(out, c);
    else
      out += static_cast<char>(c);
  }
  // Keeps one long line from swamping the message. The 300 characters include the opening quote
  // and count escapes as written, so the cut may fall inside one.
  if (out.size() > 300) out = out.substr(0, 300) + "...";
  return out + "\"";
}

// Gives a step back in script notation for problem messages. The text of R: was unescaped during
// parsing and may hold control bytes, so it alone goes through visible() and appears in quotes.
std::string describe(const ScriptStep& step) {
  switch (step.kind) {
    case ScriptStep::Kind::expect: return "C: " + step.text;
    case ScriptStep::Kind::expect_regex: return "C~: " + step.text;
    case ScriptStep::Kind::skip_until: return "U: " + step.text;
    case ScriptStep::Kind::send: return "S: " + step.text;
    case ScriptStep::Kind::send_raw: return "R: " + visible(step.text);
    case ScriptStep::Kind::wait: return "W: " + std::to_string(step.delay.count());
    case ScriptStep::Kind::start_tls: return "T";
    case ScriptStep::Kind::close: return "X";
    case ScriptStep::Kind::flood: return "F: " + step.text;
    case ScriptStep::Kind::event: return "E: " + step.text;
    case ScriptStep::Kind::await_event: return "A: " + step.text;
    case ScriptStep::Kind::client_closes: return "Q";
    case ScriptStep::Kind::move_clock: return "K: " + std::to_string(step.delay.count());
    case ScriptStep::Kind::move_clock_until_closed: return "K+: " + std::to_string(step.delay.count());
    case ScriptStep::Kind::client_took: return "D";
  }
  return "?";
}

// The TLS stream wraps the socket from the start, even for a plain connection. Until a handshake
// sets `tls_on`, reads and writes go to next_layer(), the bare socket, which lets a T step switch
// to TLS in the middle of a script.
struct Connection {
  Connection(tcp::socket socket, asio::ssl::context& tls) : stream(std::move(socket), tls) {}
  asio::ssl::stream<tcp::socket> stream;
  bool tls_on = false;
  std::string pending;  // received, not yet consumed by a step
  // After a Q step: the client closing the connection is what the script
  // waits for, not a problem.
  bool client_may_close = false;
};

// A read's error that means the client is gone: its end of stream, a TLS
// stream it cut, or its reset (a close with our bytes still unread).
bool client_gone(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

}  // namespace

// Blank lines and # comments yield no step but are counted, so the numbers in messages match the
// script as written. Leading blanks are dropped and trailing ones kept, where they become part of
// the expected or sent text. The first bad line throws std::invalid_argument; an empty script
// gives no steps.
Scenario parse_script(std::string_view script) {
  Scenario steps;
  int number = 0;
  while (!script.empty()) {
    auto eol = script.find('\n');
    // Without a further newline `eol` is npos, and substr then takes the whole rest as the last
    // line.
    std::string_view line = script.substr(0, eol);
    script = eol == std::string_view::npos ? std::string_view() : script.substr(eol + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;

    // Returns the exception instead of throwing it, so the callers write `throw fail(...)` and the
    // compiler sees that the branch ends there.
    auto fail = [&](const std::string& why) {
      return std::invalid_argument("script line " + std::to_string(number) + ": " + why + ": " + std::string(line));
    };
    // Yields what follows the prefix and a single space: "C: foo" gives "foo", "C:  foo" gives "
    // foo", and a bare "C:" gives an empty text. "C:foo" gives nullopt and ends up as an unknown
    // step. As the colon belongs to the prefix, "C~:" and "K+:" are not mistaken for "C:" and
    // "K:".
    auto argument = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
      auto rest = line.substr(prefix.size());
      if (rest.empty()) return rest;
      if (rest.front() != ' ') return std::nullopt;
      return rest.substr(1);
    };
    // The whole text must be one number from 0 up. "10ms" fails because `end` stops before the m,
    // "-5" because it is negative, and an empty or overflowing text through `ec`.
    auto milliseconds = [&](std::string_view name, std::string_view ms) {
      long long value = -1;
      auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
      if (ec != std::errc() || end != ms.data() + ms.size() || value < 0) {
        throw fail(std::string(name) + " needs milliseconds");
      }
      return std::chrono::milliseconds(value);
    };
    ScriptStep step;
    step.line = number;
    if (line == "X") {
      step.kind = ScriptStep::Kind::close;
    } else if (line == "Q") {
      step.kind = ScriptStep::Kind::client_closes;
    } else if (line == "D") {
      step.kind = ScriptStep::Kind::client_took;
    } else if (auto name = argument("E:")) {
      if (name->empty()) throw fail("E: needs an event name");
      step.kind = ScriptStep::Kind::event;
      step.text = *name;
    } else if (auto awaited = argument("A:")) {
      if (awaited->empty()) throw fail("A: needs an event name");
      step.kind = ScriptStep::Kind::await_event;
      step.text = *awaited;
    } else if (line == "T") {
      step.kind = ScriptStep::Kind::start_tls;
    } else if (auto text = argument("C:")) {
      step.kind = ScriptStep::Kind::expect;
      step.text = *text;
    } else if (auto pattern = argument("C~:")) {
      step.kind = ScriptStep::Kind::expect_regex;
      step.text = *pattern;
      try {
        // Compiled here only to turn a bad pattern into an error at construction, with its line;
        // run_step compiles it again when it matches.
        std::regex check(step.text);
      } catch (const std::regex_error& e) {
        throw fail(std::string("bad regex (") + e.what() + ")");
      }
    } else if (auto until = argument("U:")) {
      step.kind = ScriptStep::Kind::skip_until;
      step.text = *until;
    } else if (auto sent = argument("S:")) {
      step.kind = ScriptStep::Kind::send;
      step.text = *sent;
    } else if (auto flood = argument("F:")) {
      step.kind = ScriptStep::Kind::flood;
      step.text = *flood;
    } else if (auto raw = argument("R:")) {
      step.kind = ScriptStep::Kind::send_raw;
      step.text = unescape(*raw, number);
    } else if (auto wait = argument("W:")) {
      step.kind = ScriptStep::Kind::wait;
      step.delay = milliseconds("W:", *wait);
    } else if (auto moved = argument("K:")) {
      step.kind = ScriptStep::Kind::move_clock;
      step.delay = milliseconds("K:", *moved);
    } else if (auto ticks = argument("K+:")) {
      step.kind = ScriptStep::Kind::move_clock_until_closed;
      step.delay = milliseconds("K+:", *ticks);
      // With a step of 0 the held clock would stand still while the server waits for the client to
      // time out and close.
      if (step.delay.count() == 0) throw fail("K+: needs a step above 0 ms");
    } else {
      throw fail("unknown step");
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// What the io thread and the test's thread share. `scenarios`, `options`, `host` and `port` are
// filled in before the io thread starts and only read from then on, so they need no lock.
struct FakeServer::State {
  // The io_context comes first so that every socket is gone before it.
  asio::io_context io;
  // Keeps io.run() from returning when no operation is pending. finish() relies on it: it waits
  // for a handler it posts, which would never run on a loop that had ended.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::list<std::shared_ptr<Connection>> connections;  // touched only on the io thread
  std::vector<Scenario> scenarios;
  FakeServerOptions options;
  std::string host;
  std::uint16_t port = 0;
  std::thread thread;

  // Guards the members from `problems` to `result`. The io thread writes progress there while
  // finish() and connections() read it from the test's thread.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> problems;
  // A value equal to the number of steps means that the script is over.
  std::vector<std::size_t> position;  // per scenario: the step under way
  std::vector<bool> connected;
  // Per scenario: its script is over and it waits for the client to close.
  std::vector<bool> awaiting_close;
  // `accepted` also counts connections beyond the table, while `completed` goes up once per served
  // scenario, so finish() can compare it with the number of scenarios.
  std::size_t accepted = 0;
  std::size_t completed = 0;
  // Once this is set, problem() drops what comes in, so `result` stays the full and final answer.
  bool finished = false;
  std::vector<std::string> result;

  // Events that happened, and the A: steps waiting for one; on the io thread.
  std::set<std::string, std::less<>> events;
  // Points at timers that live in the frames of waiting coroutines, so each wait has to take its
  // entry out before it ends.
  std::list<asio::steady_timer*> event_waiters;

  // Wakes all waiters whatever the name; each looks for its own event and goes back to sleep if it
  // is missing. The name stays in the set, so an A: step that comes after its event passes at
  // once.
  void raise(const std::string& name) {
    events.insert(name);
    for (auto* waiter : event_waiters) waiter->cancel();
  }

  // Uses a timer that never expires as a condition variable: raise() cancels it, and as_tuple
  // makes the cancelled wait return an error code instead of throwing. No wake-up is lost between
  // the check and the wait, because raise() runs on the same thread. There is no time limit here;
  // finish() reports an event that never came.
  awaitable<void> await_event(std::string name) {
    asio::steady_timer timer(io);
    auto at = event_waiters.insert(event_waiters.end(), &timer);
    while (!events.contains(name)) {
      timer.expires_at(asio::steady_timer::time_point::max());
      co_await timer.async_wait(asio::as_tuple(use_awaitable));
    }
    event_waiters.erase(at);
  }

  void problem(std::size_t index, const ScriptStep* step, const std::string& what) {
    std::lock_guard lock(mutex);
    if (finished) return;
    std::string where = "scenario " + std::to_string(index + 1);
    if (step != nullptr) where += ", line " + std::to_string(step->line) + " (" + describe(*step) + ")";
    problems.push_back(where + ": " + what);
  }

  // Never throws: awaitable_operators' || waits for a *successful* branch,
  // so a failing read must complete normally to end the race with its timer.
  awaitable<boost::system::error_code> read_some(Connection& c) {
    char buffer[8192];
    std::tuple<boost::system::error_code, std::size_t> got;
    if (c.tls_on) {
      got = co_await c.stream.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
    } else {
      got = co_await c.stream.next_layer().async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
    }
    auto [ec, n] = got;
    c.pending.append(buffer, n);
    co_return ec;
  }

  // One line with its LF; nullopt with `error` set on end of stream, error or
  // timeout, and `gone` set when the client closed the connection.
  awaitable<std::optional<std::string>> read_line(Connection& c, std::string& error, bool& gone) {
    // One deadline for the whole line: the timer is set once, before the loop, so a client that
    // sends a byte now and then does not extend it.
    asio::steady_timer timer(io, options.read_limit);
    for (;;) {
      // Looks at the stored bytes before reading. When "A\r\nB\r\n" arrives in one piece, this
      // call returns the first line and the next call finds the second without touching the
      // socket.
      if (auto lf = c.pending.find('\n'); lf != std::string::npos) {
        std::string line = c.pending.substr(0, lf + 1);
        c.pending.erase(0, lf + 1);
        co_return line;
      }
      // The first branch to finish cancels the other, and the index tells which one it was: 0 for
      // the read, 1 for the timer.
      auto which = co_await (read_some(c) || timer.async_wait(asio::as_tuple(use_awaitable)));
      if (which.index() == 1) {
        error = "no complete line from the client within " + std::to_string(options.read_limit.count()) + " ms" +
                (c.pending.empty() ? "" : ", got " + visible(c.pending));
        co_return std::nullopt;
      }
      if (auto ec = std::get<0>(which)) {
        gone = client_gone(ec);
        error = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ? "client closed the connection"
                                                                                   : "read failed: " + ec.message();
        if (!c.pending.empty()) error += " after sending " + visible(c.pending);
        co_return std::nullopt;
      }
    }
  }

  // False when the write met a connection the client may close (after Q);
  // any other failure throws.
  awaitable<bool> write(Connection& c, std::string_view bytes) {
    std::tuple<boost::system::error_code, std::size_t> sent;
    if (c.tls_on) {
      sent = co_await asio::async_write(c.stream, asio::buffer(bytes), asio::as_tuple(use_awaitable));
    } else {
      sent = co_await asio::async_write(c.stream.next_layer(), asio::buffer(bytes), asio::as_tuple(use_awaitable));
    }
    auto ec = std::get<0>(sent);
    if (ec && !c.client_may_close) throw boost::system::system_error(ec, "write failed");
    // False makes run_step end the scenario without a problem.
    co_return !ec;
  }

  // Skips what the client sends until it closes the connection.
  awaitable<void> until_client_closes(Connection& c) {
    boost::system::error_code ec;
    while (!ec) {
      // Emptied in each round so that a client that keeps sending does not fill the memory. The
      // loop has no deadline of its own and ends with the first read error.
      c.pending.clear();
      ec = co_await read_some(c);
    }
    c.pending.clear();
  }

  // Moves the held clock on by `by` again and again until the client closes
  // the connection; fails when a move's timers do not run or the client has
  // not closed within the read limit. Nothing is read meanwhile: a client
  // still writing meets a full window, as it would at a server that stopped
  // reading. The pause between two moves only spares the processor.
  awaitable<void> move_clock_until_closed(Connection& c, Clock::duration by, std::string& failure) {
    // Taken from the real steady clock, because the held clock is the one this loop pushes
    // forward.
    const auto started = std::chrono::steady_clock::now();
    asio::steady_timer pause(io);
    while (!client_closed(c)) {
      // A plain call, not an awaited one: until it returns, the io thread serves no other
      // connection.
      if (!move_clock_on(by, options.read_limit)) {
        failure = "client timers due by then had not run after " + std::to_string(options.read_limit.count()) + " ms";
        co_return;
      }
      if (std::chrono::steady_clock::now() - started > options.read_limit) {
        failure = "the client did not close the connection within " + std::to_string(options.read_limit.count()) +
                  " ms while its clock moved on";
        co_return;
      }
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(use_awaitable);
    }
  }

  // Waits until every byte written to `c` has reached the client's socket
  // (none left unacknowledged) and the client has read them off it. The
  // client's end is found among this process's descriptors: the socket
  // whose address is our peer's and whose peer is us. Empty, or what never
  // came within the read limit.
  awaitable<std::string> client_took(Connection& c) {
    const int ours = c.stream.next_layer().native_handle();
    sockaddr_storage here{};
    sockaddr_storage there{};
    socklen_t here_size = sizeof here;
    socklen_t there_size = sizeof there;
    if (::getsockname(ours, reinterpret_cast<sockaddr*>(&here), &here_size) != 0 ||
        ::getpeername(ours, reinterpret_cast<sockaddr*>(&there), &there_size) != 0) {
      // An empty string means success, so a client that has already closed counts as having taken
      // everything. The loop below applies the same rule.
      co_return client_closed(c) ? std::string() : "the connection has no addresses";
    }
    const auto give_up = std::chrono::steady_clock::now() + options.read_limit;
    asio::steady_timer pause(io);
    for (;;) {
      if (client_closed(c)) co_return std::string();
      // The order of the two queries matters. Bytes acknowledged by now are already in the
      // client's socket when FIONREAD looks at it; asked the other way round, bytes could arrive
      // in between and be missed.
      int unacknowledged = 0;
      if (::ioctl(ours, SIOCOUTQ, &unacknowledged) != 0) co_return "SIOCOUTQ failed: " + std::string(strerror(errno));
      // The two addresses are swapped on purpose: if our end has port 4000 and the peer port
      // 50000, the client's descriptor has 50000 as its own port and 4000 as its peer's.
      const int theirs = end_with(there, there_size, here, here_size);
      int unread = -1;
      if (theirs >= 0 && ::ioctl(theirs, FIONREAD, &unread) != 0) unread = -1;
      // Acknowledged means only that the client's kernel holds the bytes; the second condition
      // shows that the client has read them. With no descriptor found `unread` stays -1 and the
      // step goes on waiting.
      if (unacknowledged == 0 && unread == 0) co_return std::string();
      if (std::chrono::steady_clock::now() >= give_up) {
        std::string what = theirs < 0 ? "no end of the connection in this process (D needs the client in the test's)"
                                      : std::to_string(unacknowledged) + " bytes unacknowledged, " +
                                            std::to_string(unread) + " unread";
        co_return "the client had not taken what was sent within " + std::to_string(options.read_limit.count()) +
            " ms: " + what;
      }
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(use_awaitable);
    }
  }

  // The descriptor of this process whose socket has the address `self` and
  // the peer `peer`; -1 when there is none.
  static int end_with(const sockaddr_storage& self, socklen_t self_size, const sockaddr_storage& peer,
                      socklen_t peer_size) {
    // With the error code given, a folder that cannot be opened yields an empty range, and the
    // result is -1.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      int fd = -1;
      const std::string name = entry.path().filename().string();
      if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
      sockaddr_storage address{};
      socklen_t size = sizeof address;
      // Descriptors that are not sockets fail getsockname and are passed over. Sizes are compared
      // first, so memcmp only sees addresses of equal length.
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || size != self_size ||
          std::memcmp(&address, &self, size) != 0) {
        continue;
      }
      // getsockname has overwritten `size` with the length it used, so the full capacity must be
      // set again before the next call.
      size = sizeof address;
      address = {};
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || size != peer_size ||
          std::memcmp(&address, &peer, size) != 0) {
        continue;
      }
      return fd;
    }
    return -1;
  }

  // Whether the client has closed its end or reset the connection, told
  // without reading what it wrote before.
  static bool client_closed(Connection& c) {
    // POLLRDHUP reports the peer's shutdown even while unread data is waiting, where a read would
    // first return that data. The timeout of 0 makes this a look, not a wait.
    pollfd end{c.stream.next_layer().native_handle(), POLLRDHUP, 0};
    return ::poll(&end, 1, 0) > 0 && (end.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // A failure or timeout throws, and serve() records it against the current step. `tls_on` is set
  // only after success, so close() sends no close_notify on a connection whose handshake failed.
  awaitable<void> handshake(Connection& c) {
    asio::steady_timer timer(io, options.read_limit);
    auto which = co_await (c.stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(use_awaitable)));
    if (which.index() == 1) throw std::runtime_error("TLS handshake timed out");
    if (auto [ec] = std::get<0>(which); ec) throw boost::system::system_error(ec, "TLS handshake failed");
    c.tls_on = true;
  }

  awaitable<void> close(Connection& c) {
    if (c.tls_on) {
      // Send close_notify so the client sees a clean end of stream; do not wait
      // long for its answer, which a client that only reads never sends.
      asio::steady_timer timer(io, std::chrono::milliseconds(200));
      co_await (c.stream.async_shutdown(asio::as_tuple(use_awaitable)) ||
                timer.async_wait(asio::as_tuple(use_awaitable)));
    }
    // Errors are dropped here since the client may have gone first.
    boost::system::error_code ignored;
    c.stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    c.stream.next_layer().close(ignored);
  }

  // Runs one step; false ends the scenario (a problem was recorded or X closed).
  awaitable<bool> run_step(Connection& c, std::size_t index, const ScriptStep& step) {
    using Kind = ScriptStep::Kind;
    switch (step.kind) {
      case Kind::expect:
      case Kind::expect_regex:
      case Kind::skip_until: {
        // Only U: goes round again. Each line it skips gets a new read limit and is not checked
        // for its CR.
        for (;;) {
          std::string error;
          bool gone = false;
          auto line = co_await read_line(c, error, gone);
          if (!line) {
            if (!(gone && c.client_may_close)) problem(index, &step, error);
            co_return false;
          }
          // The size check covers a lone "\n", which has no character before its LF. "NOOP\n"
          // gives the text "NOOP" and can match, but is then reported for the missing CR.
          bool crlf = line->size() >= 2 && (*line)[line->size() - 2] == '\r';
          std::string text = line->substr(0, line->size() - (crlf ? 2 : 1));
          bool matches = step.kind == Kind::expect_regex ? std::regex_match(text, std::regex(step.text))
                                                         : text == step.text;
          if (step.kind == Kind::skip_until && !matches) continue;
          if (!matches) {
            problem(index, &step, "client sent " + visible(*line));
            co_return false;
          }
          if (!crlf) {
            problem(index, &step, "line ends in LF without CR: " + visible(*line));
            co_return false;
          }
          co_return true;
        }
      }
      case Kind::send: {
        const bool sent = co_await write(c, step.text + "\r\n");
        co_return sent;
      }
      case Kind::send_raw: {
        const bool sent = co_await write(c, step.text);
        co_return sent;
      }
      case Kind::wait: {
        asio::steady_timer timer(io, step.delay);
        co_await timer.async_wait(use_awaitable);
        co_return true;
      }
      case Kind::move_clock:
        if (!clock_is_held()) {
          problem(index, &step, "the test does not hold the client's clock");
          co_return false;
        }
        if (!move_clock_on(step.delay, options.read_limit)) {
          problem(index, &step, "client timers due by then had not run after " +
                                    std::to_string(options.read_limit.count()) + " ms");
          co_return false;
        }
        co_return true;
      case Kind::move_clock_until_closed: {
        if (!clock_is_held()) {
          problem(index, &step, "the test does not hold the client's clock");
          co_return false;
        }
        std::string failure;
        co_await move_clock_until_closed(c, step.delay, failure);
        if (!failure.empty()) problem(index, &step, failure);
        // The client is gone: the scenario ends here.
        co_return false;
      }
      case Kind::client_took: {
        const std::string failure = co_await client_took(c);
        if (failure.empty()) co_return true;
        problem(index, &step, failure);
        co_return false;
      }
      case Kind::start_tls:
        if (!options.tls) {
          problem(index, &step, "no certificate given in the options");
          co_return false;
        }
        // These bytes have already been taken off the socket, so the handshake, which reads from
        // there, would never see them.
        if (!c.pending.empty()) {
          problem(index, &step, "client sent data before the TLS handshake: " + visible(c.pending));
          co_return false;
        }
        co_await handshake(c);
        co_return true;
      case Kind::close:
        co_await close(c);
        co_return false;
      case Kind::event:
        raise(step.text);
        co_return true;
      case Kind::await_event:
        // Drains the connection instead of waiting for a raised event. The scenario then goes on,
        // so a following E: can tell other scenarios that this client has left.
        if (step.text == CLIENT_CLOSED) {
          co_await until_client_closes(c);
        } else {
          co_await await_event(step.text);
        }
        co_return true;
      case Kind::client_closes:
        c.client_may_close = true;
        co_return true;
      case Kind::flood: {
        // Whole lines up to at least 64 KiB. The CRLF makes the chunk grow even when the step's
        // text is empty.
        std::string chunk;
        while (chunk.size() < 65536) chunk += step.text + "\r\n";
        // Ends when the client closes the connection; the bounds only stop a
        // client that never does.
        for (std::size_t flooded = 0;; flooded += chunk.size()) {
          // Checked before each write, so the total may pass the limit by part of a chunk: with a
          // limit of 100000 and chunks of 65536 bytes, two are sent and the third round reports
          // 131072.
          if (flooded >= options.flood_limit) {
            problem(index, &step, "the client took " + std::to_string(flooded) +
                                      " bytes of the flood and did not close the connection");
            break;
          }
          // Started anew for each chunk, so it measures a stall and not the length of the whole
          // flood.
          asio::steady_timer timer(io, options.read_limit);
          std::variant<std::tuple<boost::system::error_code, std::size_t>, std::tuple<boost::system::error_code>> sent;
          if (c.tls_on) {
            sent = co_await (asio::async_write(c.stream, asio::buffer(chunk), asio::as_tuple(use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(use_awaitable)));
          } else {
            sent = co_await (asio::async_write(c.stream.next_layer(), asio::buffer(chunk),
                                               asio::as_tuple(use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(use_awaitable)));
          }
          if (sent.index() == 1) {
            problem(index, &step, "the client stopped taking the flood for " +
                                      std::to_string(options.read_limit.count()) + " ms");
            break;
          }
          // A failed write is the expected end of a flood and is not reported.
          if (std::get<0>(std::get<0>(sent))) break;
        }
        co_await close(c);
        co_return false;
      }
    }
    co_return false;
  }

  void advance(std::size_t index, std::size_t step) {
    std::lock_guard lock(mutex);
    position[index] = step;
  }

  void complete() {
    {
      std::lock_guard lock(mutex);
      ++completed;
    }
    changed.notify_all();
  }

  // The shared pointer is taken by value so that the connection lives as long as this coroutine.
  // `open` turns false when the connection is to end, and `closed` tells that a step has already
  // shut it.
  awaitable<void> serve(std::shared_ptr<Connection> c, std::size_t index) {
    const Scenario& steps = scenarios[index];
    bool open = true;
    bool closed = false;
    try {
      if (options.tls_from_start) co_await handshake(*c);
      for (std::size_t i = 0; open && i < steps.size(); ++i) {
        advance(index, i);
        open = co_await run_step(*c, index, steps[i]);
        // X and F close the connection themselves; after any other step that ends the scenario,
        // the close is left to the code below.
        closed = !open && (steps[i].kind == ScriptStep::Kind::close || steps[i].kind == ScriptStep::Kind::flood);
      }
      // Q itself only sets a flag, so the steps after it still run; the wait for the client comes
      // here, after the last one.
      if (open && c->client_may_close) {
        // Silent for good: what the client still sends is skipped until it
        // closes the connection.
        {
          std::lock_guard lock(mutex);
          awaiting_close[index] = true;
        }
        advance(index, steps.size());
        co_await until_client_closes(*c);
        {
          std::lock_guard lock(mutex);
          awaiting_close[index] = false;
        }
        open = false;
      }
    } catch (const std::exception& e) {
      // Read without the lock, as `position` is written only on this thread once the server runs.
      const ScriptStep* at = position[index] < steps.size() ? &steps[position[index]] : nullptr;
      problem(index, at, e.what());
      open = false;
    }
    // After a problem the client gets a closed connection rather than silence.
    if (!open && !closed) co_await close(*c);
    // The script is over: anything more from the client was not expected.
    // What already arrived is reported before finish() can return.
    if (open && !c->pending.empty()) {
      problem(index, nullptr, "client sent " + visible(c->pending) + " after the end of the script");
      co_await close(*c);
      open = false;
    }
    // Must come before complete(): finish() may wake at once and would otherwise report the last
    // step as still waiting.
    advance(index, steps.size());
    complete();
    if (!open) co_return;
    // The connection stays open after its script. A read error means that the client left, which
    // is fine; data is a problem, though problem() drops it once finish() has taken the result.
    if (co_await read_some(*c)) co_return;
    problem(index, nullptr, "client sent " + visible(c->pending) + " after the end of the script");
    co_await close(*c);
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      // Closing the acceptor in finish() also ends the loop this way.
      if (ec) co_return;
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        index = accepted++;
        if (index < connected.size()) connected[index] = true;
      }
      // With two scenarios a third client is reported as "scenario 3: unexpected connection". Its
      // socket is closed when `socket` goes out of scope.
      if (index >= scenarios.size()) {
        problem(index, nullptr, "unexpected connection (the table has " + std::to_string(scenarios.size()) +
                                    " scenarios)");
        continue;
      }
      auto connection = std::make_shared<Connection>(std::move(socket), tls);
      // The list keeps a second reference, through which finish() reaches the sockets of
      // coroutines that are still waiting.
      connections.push_back(connection);
      asio::co_spawn(io, serve(std::move(connection), index), asio::detached);
    }
  }
};

// The reverse of unescape(): CR LF becomes `R: \x0d\x0a`. Escaping the LF is essential, as
// parse_script would split the step there, and a doubled backslash keeps the byte from starting an
// escape.
std::string raw_step(std::string_view bytes) {
  std::string out = "R: ";
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      append_hex(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A bad script, certificate or host throws from here, before the thread exists. Thread start comes
// last, so the loop finds all shared members filled in.
FakeServer::FakeServer(const std::vector<std::string>& scripts, FakeServerOptions options)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  for (const auto& script : scripts) s.scenarios.push_back(parse_script(script));
  s.options = std::move(options);
  s.position.assign(s.scenarios.size(), 0);
  s.connected.assign(s.scenarios.size(), false);
  s.awaiting_close.assign(s.scenarios.size(), false);
  if (s.options.tls) {
    s.tls.use_certificate_chain_file(s.options.tls->cert_file.string());
    s.tls.use_private_key_file(s.options.tls->key_file.string(), asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port; the real number is read back after the bind.
  tcp::endpoint endpoint(asio::ip::make_address(s.options.host), 0);
  s.acceptor.open(endpoint.protocol());
  // Set before listening, so the accepted connections advertise that window.
  if (s.options.receive_buffer) {
    s.acceptor.set_option(asio::socket_base::receive_buffer_size(*s.options.receive_buffer));
  }
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.host = s.options.host;
  s.port = s.acceptor.local_endpoint().port();
  asio::co_spawn(s.io, s.accept_loop(), asio::detached);
  s.thread = std::thread([&s] { s.io.run(); });
}

// Calls finish() without waiting when the test did not, so that problems still fail the test. It
// also gets the thread joined, since destroying a joinable std::thread ends the program.
FakeServer::~FakeServer() {
  if (!state_) return;
  bool reported = false;
  {
    std::lock_guard lock(state_->mutex);
    reported = state_->finished;
  }
  if (!reported) {
    for (const auto& p : finish(std::chrono::milliseconds(0))) ADD_FAILURE() << "fake server: " << p;
  }
}

const std::string& FakeServer::host() const { return state_->host; }

std::uint16_t FakeServer::port() const { return state_->port; }

void FakeServer::signal(const std::string& name) {
  // Not run once finish() stopped the loop; the state outlives the loop.
  State* state = state_.get();
  // Posted rather than called, because events and their timers may be touched only on the io
  // thread. The handler holds its own copy of the name.
  asio::post(state->io, [state, name] { state->raise(name); });
}

std::size_t FakeServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::vector<std::string> FakeServer::finish(std::chrono::milliseconds limit) {
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    if (s.finished) return s.result;
    // The condition is tested before the first wait, so scripts that ended earlier, or an empty
    // table, return at once. When the limit passes, the loop below names the scenarios still open.
    s.changed.wait_for(lock, limit, [&] { return s.completed == s.scenarios.size(); });
    for (std::size_t i = 0; i < s.scenarios.size(); ++i) {
      const Scenario& steps = s.scenarios[i];
      if (!s.connected[i]) {
        // The order of these checks matters: a scenario that waits for the client's close already
        // has its position at the end, so the last check would miss it.
        s.problems.push_back("scenario " + std::to_string(i + 1) + ": the client never connected");
      } else if (s.awaiting_close[i]) {
        s.problems.push_back("scenario " + std::to_string(i + 1) +
                             ": still waiting for the client to close the connection when the test finished");
      } else if (s.position[i] < steps.size()) {
        const ScriptStep& step = steps[s.position[i]];
        s.problems.push_back("scenario " + std::to_string(i + 1) + ", line " + std::to_string(step.line) + " (" +
                             describe(step) + "): still waiting when the test finished");
      }
    }
    s.finished = true;
    s.result = s.problems;
  }
  // The lock has been released by now. A handler on the io thread may need it in problem() or
  // advance(), and waiting here while holding it would block both threads.
  std::promise<void> closed;
  // The sockets are closed on the io thread, as they must not be used from two threads at once.
  // Capturing `closed` by reference works because this function waits for it before returning.
  asio::post(s.io, [&s, &closed] {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    for (auto& c : s.connections) c->stream.next_layer().close(ignored);
    s.io.stop();
    closed.set_value();
  });
  closed.get_future().wait();
  s.thread.join();
  return s.result;
}

}  // namespace tw::test
