/*
 * Relays TLS connections from a client to a plain TCP server and disturbs them on request: it cuts
 * at a matching line, answers a command with NO, hides capabilities or STATUS items, and slows or
 * stalls the server's bytes. One thread runs the io_context: accept_loop() starts serve() for each
 * connection, which does the handshake, connects to the server and then runs to_server() and
 * to_client() side by side on one shared Link. The public methods run on the test's thread and
 * reach the relay through settings under State's mutex. A cut and a refusal each fire once until
 * they are armed again.
 */
#include "support/fault_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace tw::test {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// Shared by the FaultProxy and the relay thread. The members before the mutex are set up before
// the thread starts; those after it, up to the events, are used under the mutex.
struct FaultProxy::State {
  asio::io_context io;
  // Keeps run() from returning when no operation is pending, for instance after accept_loop() has
  // ended on an error. kick() waits for a handler on that thread and needs it running.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  tcp::endpoint server;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::thread thread;

  // Not recursive, and note() takes it, so note() must not be called with it held. The coroutines
  // hold it in short blocks only, never across a co_await.
  std::mutex lock;
  std::optional<std::regex> pattern;
  bool after_reply = false;
  // The cut has fired. It blocks a second one and, together with down_after_cut, turns new
  // connections away.
  bool cut = false;
  bool down_after_cut = false;
  std::size_t accepted = 0;
  std::size_t pace_bytes = 0;  // 0: at once
  std::chrono::milliseconds pace_every{0};
  // Bytes the server may still get through to the client, counted over all connections together.
  // Empty means no stall, 0 means nothing passes.
  std::optional<std::size_t> stall_left;
  std::set<std::string> hidden;
  std::set<std::string> hidden_status;
  std::optional<std::regex> refuse_pattern;
  std::string refuse_text;
  bool refused = false;
  // What passed through, a line an event, for a test's failure message.
  std::vector<std::string> events;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Writes an entry such as "12 ms #1 C a1 NOOP": time since the start, connection, side, text.
  // The text is cut to 100 bytes first, then line ends at its back are dropped; those inside a
  // server chunk stay.
  void note(std::size_t link, char side, std::string_view text) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::string line = std::to_string(ms.count()) + " ms #" + std::to_string(link) + ' ' + side + ' ';
    line.append(text.substr(0, 100));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard guard(lock);
    events.push_back(std::move(line));
  }

  // One relayed connection; everything runs on the relay's single thread.
  struct Link {
    asio::ssl::stream<tcp::socket> client;
    tcp::socket upstream;
    // Set once the cutting line was passed on: nothing more reaches the
    // client, and the server's reply to this tag ends the connection.
    std::string withheld_tag;
    // Set while the server's reply to this tag is to reach the client as a
    // refusal: the server was sent a NOOP in place of the refused command.
    std::string refused_tag;
    bool closed = false;
    // From a LOGIN or AUTHENTICATE line until the server answers other than
    // with a continuation: the client's lines then carry the credentials
    // (in the line, a literal or a SASL response) and stay out of the transcript.
    bool signing_in = false;
    std::size_t number = 0;
    State* state = nullptr;

    // Can be called again at no harm; only the first call is noted. Closing both sockets makes
    // pending reads and writes of both directions fail, which is how the other coroutine learns of
    // it. No TLS close_notify is sent, so the client sees a broken connection.
    void close() {
      if (!closed && state != nullptr) state->note(number, '-', "closed");
      closed = true;
      boost::system::error_code ignored;
      client.next_layer().close(ignored);
      upstream.close(ignored);
    }
  };

  // The armed cut takes this line (once); returns whether it does.
  bool takes(const std::string& line, bool& after) {
    std::lock_guard guard(lock);
    // regex_match needs the pattern to cover the whole line, tag included; the caller has already
    // taken off CR LF.
    if (!pattern || cut || !std::regex_match(line, *pattern)) return false;
    cut = true;
    after = after_reply;
    return true;
  }

  // The armed refusal takes this line (once); returns whether it does.
  bool refuses(const std::string& line) {
    std::lock_guard guard(lock);
    if (!refuse_pattern || refused || !std::regex_match(line, *refuse_pattern)) return false;
    refused = true;
    return true;
  }

  // Every link that may still be open; touched on the relay's thread only.
  std::vector<std::weak_ptr<Link>> links;

  // Serves each connection in a coroutine of its own, so a client slow in its handshake doesn't
  // hold up the next accept.
  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (ec) co_return;
      bool down = false;
      {
        std::lock_guard guard(lock);
        ++accepted;
        // Being down still means accepting: the client's TCP connect succeeds and its TLS
        // handshake then fails. Such a connection is counted in connections() too.
        down = cut && down_after_cut;
      }
      if (down) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  // A CAPABILITY list with the hidden names taken out, and a STATUS answer
  // with the hidden items; other lines as they are.
  std::string without_hidden(std::string line) {
    // Copies, so that the regex work below runs without the mutex.
    std::set<std::string> names;
    std::set<std::string> items;
    {
      std::lock_guard guard(lock);
      names = hidden;
      items = hidden_status;
    }
    if (!items.empty() && line.rfind("* STATUS ", 0) == 0) {
      for (const auto& item : items) line = std::regex_replace(line, std::regex(" ?\\b" + item + " \\d+"), "");
      // Repairs the list when its first item went: hiding MESSAGES in "(MESSAGES 3 UIDNEXT 9)"
      // leaves "( UIDNEXT 9)", which becomes "(UIDNEXT 9)".
      line = std::regex_replace(line, std::regex("\\( "), "(");
    }
    if (names.empty() || line.find("CAPABILITY") == std::string::npos) return line;
    for (const auto& name : names) {
      // The lookahead asks for the end of the word without consuming it: hiding IMAP4 leaves
      // IMAP4rev1 alone. The bracket covers a list inside a [CAPABILITY ...] response code.
      const std::regex word(" " + name + "(?=[ \\]\r\n])");
      line = std::regex_replace(line, word, "");
    }
    return line;
  }

  // What of `data` may go on now, as the stall allows.
  std::string_view allowed(std::string_view data) {
    std::lock_guard guard(lock);
    if (!stall_left) return data;
    // With 5 bytes left and 8 offered, 5 go on and the other 3 are dropped. From then on nothing
    // passes, but the connection stays open, so the client sees silence and not a close.
    const std::size_t take = std::min(*stall_left, data.size());
    *stall_left -= take;
    return data.substr(0, take);
  }

  // Passes server bytes on to the client, paced when a pace is set.
  awaitable<bool> pass_on(const std::shared_ptr<Link>& link, std::string_view data) {
    // `data` is a view, so the caller's buffer has to live until this coroutine is done. With a
    // pace of 10 bytes, 25 bytes go out as 10, 10 and 5 with a pause after each, the last one too,
    // so the pace also holds between two calls.
    data = allowed(data);
    std::size_t piece = 0;
    std::chrono::milliseconds every{0};
    {
      std::lock_guard guard(lock);
      piece = pace_bytes;
      every = pace_every;
    }
    if (piece == 0) piece = std::max<std::size_t>(data.size(), 1);
    while (!data.empty()) {
      const auto part = data.substr(0, piece);
      data.remove_prefix(part.size());
      auto [wrote, size] =
          co_await asio::async_write(link->client, asio::buffer(part.data(), part.size()), asio::as_tuple(use_awaitable));
      if (wrote || link->closed) co_return false;
      if (every.count() > 0) {
        asio::steady_timer timer(io, every);
        co_await timer.async_wait(asio::as_tuple(use_awaitable));
        // kick() or the other direction may have closed the link during the pause.
        if (link->closed) co_return false;
      }
    }
    co_return true;
  }

  awaitable<void> serve(tcp::socket socket) {
    auto link = std::make_shared<Link>(
        Link{asio::ssl::stream<tcp::socket>(std::move(socket), tls), tcp::socket(io), {}, {}, false});
    {
      std::lock_guard guard(lock);
      link->number = accepted;
    }
    link->state = this;
    note(link->number, '+', "accepted");
    // The list holds weak pointers: the coroutines own a link, and it dies with the last of them.
    // Dropping the dead ones here keeps the list from growing with each connection.
    std::erase_if(links, [](const std::weak_ptr<Link>& l) { return l.expired(); });
    links.push_back(link);
    // The link is listed before the handshake, so kick() also reaches a client that hasn't
    // finished it.
    auto [handshake] =
        co_await link->client.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(use_awaitable));
    if (handshake) co_return link->close();
    boost::system::error_code ec;
    link->upstream.open(server.protocol(), ec);
    // Connects from the server's own address with a port chosen by the system. That address must
    // belong to this machine, or the bind fails and the link is closed.
    if (!ec) link->upstream.bind(tcp::endpoint(server.address(), 0), ec);
    if (ec) co_return link->close();
    auto [connect] = co_await link->upstream.async_connect(server, asio::as_tuple(use_awaitable));
    if (connect) co_return link->close();
    // Started only once the server is connected, since it reads from there at once. Each direction
    // holds its own shared pointer to the link.
    asio::co_spawn(io, to_client(link), asio::detached);
    co_await to_server(link);
  }

  // Passes on whole lines only: "a1 NO" waits in `pending` until "OP\r\n" completes it. That way a
  // cut or a refusal decides on a line before the server has seen any of it.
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
        const auto verb = text.find(' ');
        const std::string_view command = verb == std::string::npos ? std::string_view() : std::string_view(text).substr(verb + 1);
        if (link->signing_in) {
          note(link->number, 'C', "(credentials)");
        } else if (command.starts_with("LOGIN ") || command.starts_with("AUTHENTICATE ")) {
          link->signing_in = true;
          // Keeps tag and command name only: in "a1 LOGIN user secret" verb is 2 and the next
          // space is 5 into the command, so the first 8 characters, "a1 LOGIN", are noted.
          note(link->number, 'C', std::string_view(text).substr(0, verb + 1 + command.find(' ')));
        } else {
          note(link->number, 'C', text);
        }
        bool after = false;
        if (takes(text, after)) {
          note(link->number, '!', after ? "cut once answered" : "cut");
          // Closed before the write below, so the server never receives the command. With `after`
          // set, the line goes on and to_client() closes the link at the reply.
          if (!after) co_return link->close();
          // Set before the line is sent, so that the reply can't arrive while the tag is still
          // unknown. The same holds for refused_tag.
          link->withheld_tag = text.substr(0, text.find(' '));
        } else if (refuses(text)) {
          link->refused_tag = text.substr(0, text.find(' '));
          // The server must answer this tag for the refusal to have its place in the order of
          // replies. "a5 NOOP" brings "a5 OK ...", which to_client() turns into "a5 NO" and the
          // text.
          line = link->refused_tag + " NOOP\r\n";
        }
        auto [wrote, size] =
            co_await asio::async_write(link->upstream, asio::buffer(line), asio::as_tuple(use_awaitable));
        if (wrote || link->closed) co_return link->close();
      }
    }
  }

  // Three ways for a chunk: as it came, line by line while something is hidden or refused, or
  // swallowed while a tag is withheld.
  awaitable<void> to_client(std::shared_ptr<Link> link) {
    std::string pending;
    char buffer[8192];
    while (!link->closed) {
      auto [ec, n] =
          co_await link->upstream.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
      if (ec || link->closed) co_return link->close();
      note(link->number, 'S', std::string_view(buffer, n));
      if (buffer[0] != '+') link->signing_in = false;
      if (link->withheld_tag.empty()) {
        bool hiding = false;
        std::string refusal;
        {
          std::lock_guard guard(lock);
          hiding = !hidden.empty() || !hidden_status.empty();
          refusal = refuse_text;
        }
        std::string out;
        if (hiding || !link->refused_tag.empty()) {
          // Whole lines only, so that a list is never seen in two pieces.
          pending.append(buffer, n);
          for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
            std::string line = pending.substr(0, lf + 1);
            pending.erase(0, lf + 1);
            const std::string reply = link->refused_tag + " ";
            if (!link->refused_tag.empty() && line.compare(0, reply.size(), reply) == 0) {
              out += reply + "NO " + refusal + "\r\n";
              link->refused_tag.clear();
            } else {
              out += without_hidden(std::move(line));
            }
          }
          // With the refusal delivered and nothing hidden, later chunks go through as they come.
          // An unfinished line still held back must go out now, ahead of them.
          if (!hiding && link->refused_tag.empty()) out += std::exchange(pending, {});
        } else {
          out.assign(buffer, n);
        }
        // `out` is empty when the chunk completed no line; pass_on() then writes nothing and
        // reports success.
        if (!co_await pass_on(link, out)) co_return link->close();
        continue;
      }
      // The server's answers to the cutting command stay here; its tagged
      // reply says the server has done it all.
      pending.append(buffer, n);
      // The space keeps tag a3 from matching a reply to a30. With a3 withheld, "* 4 EXISTS" is
      // dropped and "a3 OK ..." closes the link.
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
  // make_address() reads numeric addresses only and throws on a host name.
  state_->server = tcp::endpoint(asio::ip::make_address(server_host), server_port);
  state_->tls.use_certificate_chain_file(tls.cert_file.string());
  state_->tls.use_private_key_file(tls.key_file.string(), asio::ssl::context::pem);
  const tcp::endpoint listen(asio::ip::make_address(state_->host), 0);
  state_->acceptor.open(listen.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(listen);
  // Listening begins before the constructor returns, so a test can connect at once, even if the
  // relay thread has not yet run. Port 0 above let the system choose; the real port is read back
  // next.
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_] { state->io.run(); });
}

FaultProxy::~FaultProxy() {
  state_->work.reset();
  // The pending accept would keep run() going even without the work guard, so it is stopped
  // outright. The join follows before the state is let go.
  state_->io.stop();
  state_->thread.join();
}

const std::string& FaultProxy::host() const {
  return state_->host;
}

std::uint16_t FaultProxy::port() const {
  return state_->port;
}

// Arms the cut, also after an earlier one has fired. Clearing `cut` makes new connections welcome
// again as well, until the new pattern matches.
void FaultProxy::cut_at(std::string pattern, bool after_reply) {
  std::lock_guard guard(state_->lock);
  state_->pattern.emplace(pattern);
  state_->after_reply = after_reply;
  state_->cut = false;
}

void FaultProxy::refuse_at(std::string pattern, std::string text) {
  std::lock_guard guard(state_->lock);
  state_->refuse_pattern.emplace(pattern);
  state_->refuse_text = std::move(text);
  state_->refused = false;
}

bool FaultProxy::has_refused() const {
  std::lock_guard guard(state_->lock);
  return state_->refused;
}

std::string FaultProxy::transcript() const {
  std::lock_guard guard(state_->lock);
  std::string out;
  for (const auto& line : state_->events) out += line + '\n';
  return out;
}

bool FaultProxy::has_cut() const {
  std::lock_guard guard(state_->lock);
  return state_->cut;
}

void FaultProxy::unreachable_after_cut(bool down) {
  std::lock_guard guard(state_->lock);
  state_->down_after_cut = down;
}

// Sockets and the link list belong to the relay thread, so the closing is posted there and
// awaited; on return every link is closed. Calling this on the relay thread itself would wait
// forever.
void FaultProxy::kick() {
  std::promise<void> done;
  // `done` is captured by reference, which holds only because this function waits for it before
  // returning.
  asio::post(state_->io, [state = state_, &done] {
    for (const auto& weak : state->links) {
      if (auto link = weak.lock()) link->close();
    }
    state->links.clear();
    done.set_value();
  });
  done.get_future().wait();
}

std::size_t FaultProxy::connections() const {
  std::lock_guard guard(state_->lock);
  return state_->accepted;
}

// Read anew for each chunk from the server, so a change also affects open connections. With 0
// bytes a chunk goes out whole, still followed by the pause if `every` is above 0.
void FaultProxy::pace(std::size_t bytes, std::chrono::milliseconds every) {
  std::lock_guard guard(state_->lock);
  state_->pace_bytes = bytes;
  state_->pace_every = every;
}

// Counts from this call on, not from the start of a connection; 0 stalls at once. A further call
// sets a new allowance, but bytes dropped meanwhile don't come back.
void FaultProxy::stall_after(std::size_t bytes) {
  std::lock_guard guard(state_->lock);
  state_->stall_left = bytes;
}

void FaultProxy::hide_capability(std::string name) {
  std::lock_guard guard(state_->lock);
  state_->hidden.insert(std::move(name));
}

void FaultProxy::hide_status_item(std::string name) {
  std::lock_guard guard(state_->lock);
  state_->hidden_status.insert(std::move(name));
}

}  // namespace tw::test
