/*
 * Drives NetStream against small scripted servers that run on the same io_context as the client. A
 * test calls serve() for a port, spawns a client coroutine that stores its results in the test's
 * local variables, and turns the loop with run_until() until a flag is set; the checks follow
 * outside the coroutine. The server keeps its end of each connection in the fixture, so a stalled
 * peer stays connected and send_later() can make it speak at a chosen moment. The deadline tests
 * repeat this over plain TCP and TLS, and the last test runs the loop on several threads.
 */
#include "net/stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/task.hpp"
#include "net/test_pki.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;
using ServerTls = asio::ssl::stream<tcp::socket>;

// What a test server does with one accepted connection.
enum class Behaviour {
  handshake_then_stall,   // TLS, then neither sends nor closes
  handshake_then_script,  // TLS, then sends `script` and closes without close_notify
  // The accepted socket is a local of serve_one, so returning from there is what closes it.
  close_at_once,          // closes the TCP connection before any TLS
  // The single write lets several lines reach the client together, which the test of data ahead of
  // the TLS upgrade depends on.
  plain_script,           // plain text: sends `script` in one write, then stalls
  handshake_then_trickle, // TLS, then sends `script` a line at a time, a millisecond apart, then stalls
};

// Filled by position in the tests, as in {behaviour, identity, script, max_tls_version}, so the
// order of the fields matters.
struct ServerOptions {
  Behaviour behaviour = Behaviour::handshake_then_stall;
  // Null selects the test PKI's ordinary server certificate. The pointer is not owned and is read
  // only once a connection is accepted, so its target must live at least that long.
  const test::KeyPair* identity = nullptr;
  std::string script;
  // A value below TLS 1.2 also makes serve_one lower the server's minimum version and security
  // level; otherwise its own OpenSSL settings could refuse the handshake before the client does.
  int max_tls_version = TLS1_3_VERSION;
};

// Holds the loop, the client's TLS configuration and the server ends of the connections. Each test
// gets a fresh fixture, so no connection or pending timer passes from one test to the next.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called ahead of make_tls_client_config(), which takes no argument: nothing here hands it the
    // test certificates, so keep this order.
    test::test_pki();
    auto config = make_tls_client_config();
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an unset
    // client_config_.
    ASSERT_TRUE(config.ok());
    client_config_ = *config;
  }

  // Listens on 127.0.0.1 and serves one connection as told; returns the port.
  std::uint16_t serve(ServerOptions options) {
    // Port 0 lets the system pick a free port. The acceptor is already listening when its
    // constructor returns, so a client may connect before serve_one has run; the connection waits
    // in the backlog.
    auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = acceptor->local_endpoint().port();
    // The coroutine owns the acceptor from here on and lets go of it after one connection, so each
    // further connection needs its own serve(). With detached, an exception in the server, such as
    // a write to a client that has gone, is dropped and does not reach the loop.
    asio::co_spawn(io_, serve_one(acceptor, std::move(options)), asio::detached);
    return port;
  }

  // Runs the loop until `done` or 10 s.
  void run_until(const bool& done) {
    const auto give_up = Clock::now() + 10s;
    while (!done && Clock::now() < give_up) io_.run_one_for(50ms);
  }

  // The parameters are taken by value because the coroutine outlives the call to serve();
  // references to that call's arguments would dangle at the first suspension.
  asio::awaitable<void> serve_one(std::shared_ptr<tcp::acceptor> acceptor, ServerOptions options) {
    tcp::socket socket = co_await acceptor->async_accept(asio::use_awaitable);
    if (options.behaviour == Behaviour::close_at_once) co_return;
    if (options.behaviour == Behaviour::plain_script) {
      co_await asio::async_write(socket, asio::buffer(options.script), asio::use_awaitable);
      // Parking the socket in the fixture is what makes the server stall: destroyed with this
      // coroutine, it would close and the client would see the end of the stream. It happens after
      // the write, so keep_.back() is this connection only once the script has gone out.
      keep_.push_back(std::make_shared<tcp::socket>(std::move(socket)));
      latest_is_tls_ = false;
      co_return;
    }
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    const auto* identity = options.identity ? options.identity : &test::test_pki().server;
    context->use_certificate_chain(asio::buffer(identity->cert_pem));
    context->use_private_key(asio::buffer(identity->key_pem), asio::ssl::context::pem);
    SSL_CTX_set_max_proto_version(context->native_handle(), options.max_tls_version);
    // For TLS1_1_VERSION the range becomes TLS 1.0 to 1.1. Level 0 is needed too, as OpenSSL's
    // default level refuses these versions by itself.
    if (options.max_tls_version < TLS1_2_VERSION) {
      SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_VERSION);
      SSL_CTX_set_security_level(context->native_handle(), 0);
    }
    auto tls = std::make_shared<ServerTls>(std::move(socket), *context);
    contexts_.push_back(context);
    // Stored before the handshake, so a client that has finished its own side can already rely on
    // tls_keep_.back() being this connection.
    tls_keep_.push_back(tls);
    latest_is_tls_ = true;
    // Several tests make the client refuse the server, so a failed handshake is an expected end
    // here. The test judges the error on the client's side.
    try {
      co_await tls->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      co_return;
    }
    if (options.behaviour == Behaviour::handshake_then_trickle) {
      std::size_t from = 0;
      while (from < options.script.size()) {
        // Cuts the script behind each newline. For "* 0 EXISTS\r\n" at the start, the newline is
        // at 11, the length is 11 + 1 - 0 = 12, and the next line begins at 12. Without a further
        // newline the rest goes out as one piece and `from` moves to the end, which ends the loop.
        const std::size_t to = options.script.find('\n', from);
        const std::size_t length = to == std::string::npos ? std::string::npos : to + 1 - from;
        // The substring is a temporary, but it lives until the whole co_await expression is done,
        // so the buffer stays valid throughout the write.
        co_await asio::async_write(*tls, asio::buffer(options.script.substr(from, length)), asio::use_awaitable);
        from = to == std::string::npos ? options.script.size() : to + 1;
        asio::steady_timer pause(tls->get_executor(), 1ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    if (options.behaviour == Behaviour::handshake_then_script) {
      co_await asio::async_write(*tls, asio::buffer(options.script), asio::use_awaitable);
      boost::system::error_code ignored;
      // Closes the TCP socket beneath the TLS stream, skipping the TLS shutdown. The client must
      // still get every byte sent before and then a plain end of stream.
      tls->next_layer().close(ignored);
    }
  }

  // Writes `bytes` from the server end of the latest connection once `delay`
  // has passed, also when a later connection has been served by then.
  void send_later(Clock::duration delay, std::string bytes) {
    // The target is picked now and held by a shared pointer, so it does not change when the timer
    // fires. A connection must already have been stored, since back() on an empty vector is
    // undefined.
    auto tls = latest_is_tls_ ? tls_keep_.back() : nullptr;
    auto plain = latest_is_tls_ ? nullptr : keep_.back();
    // The lambda itself is passed, not the awaitable it returns, so co_spawn keeps its captures
    // alive as long as the coroutine runs. Each call is a coroutine of its own; only their delays
    // put several writes in order.
    asio::co_spawn(
        io_,
        [this, delay, tls, plain, bytes = std::move(bytes)]() -> asio::awaitable<void> {
          asio::steady_timer timer(io_, delay);
          co_await timer.async_wait(asio::use_awaitable);
          if (tls) {
            co_await asio::async_write(*tls, asio::buffer(bytes), asio::use_awaitable);
          } else {
            co_await asio::async_write(*plain, asio::buffer(bytes), asio::use_awaitable);
          }
        },
        asio::detached);
  }

  // Declared first and therefore destroyed last, after the work guard, sockets and TLS streams
  // below, which refer to it.
  asio::io_context io_;
  // Keeps the loop alive between the steps of a test.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  TlsClientConfig client_config_;
  // Filled together with tls_keep_, so equal positions belong to the same connection.
  std::vector<std::shared_ptr<asio::ssl::context>> contexts_;
  std::vector<std::shared_ptr<ServerTls>> tls_keep_;
  std::vector<std::shared_ptr<tcp::socket>> keep_;
  // Tells send_later which of the two lists holds the newest connection. Set by serve_one once it
  // has accepted, not by serve().
  bool latest_is_tls_ = false;
};

asio::awaitable<IoResult<NetStream>> connect_tls(std::uint16_t port, const TlsClientConfig& config,
                                                 std::string server_name = "localhost") {
  auto stream = co_await NetStream::connect("127.0.0.1", port, 15s);
  if (!stream) co_return std::move(stream).error();
  auto started = co_await stream->start_tls(config, server_name);
  if (!started) co_return std::move(started).error();
  co_return std::move(stream);
}

// The read's own limit is 24 hours and the server never speaks, so nothing but the abort can end
// the task within the 5 s allowed.
TEST_F(StreamTest, AbortCutsThroughAStalledTlsRead) {
  const auto port = serve({Behaviour::handshake_then_stall});
  bool handshaken = false;
  bool read_returned = false;
  auto task = spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    auto stream = co_await connect_tls(port, client_config_);
    if (!stream) co_return;
    // Set only once the TLS connection stands. If connecting fails it stays false, and the ASSERT
    // below stops the test before the abort.
    handshaken = true;
    std::string line;
    auto read = co_await stream->read_line(line, 1 << 20, 24h);
    // Must not be reached: an aborted task is unwound at its suspended read and does not carry on
    // with a result.
    read_returned = true;
  });
  run_until(handshaken);
  ASSERT_TRUE(handshaken);
  const auto aborted_at = Clock::now();
  task.abort();
  while (!task.finished() && Clock::now() - aborted_at < 10s) io_.run_one_for(50ms);
  EXPECT_TRUE(task.finished());
  EXPECT_FALSE(read_returned);
  EXPECT_LT(Clock::now() - aborted_at, 5s);
}

// A timed-out read must leave the stream closed, and a later read must fail as a closed stream
// does, without reporting a TLS error.
TEST_F(StreamTest, DeadlineCutsThroughAStalledTlsReadAndClosesTheStream) {
  const auto port = serve({Behaviour::handshake_then_stall});
  std::optional<IoError> line_error;
  std::optional<IoError> chunk_error;
  bool open_after = true;
  bool done = false;
  spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    auto stream = co_await connect_tls(port, client_config_);
    if (stream) {
      std::string line;
      auto read = co_await stream->read_line(line, 1 << 20, 100ms);
      if (!read) line_error = read.error();
      open_after = stream->is_open();
      char chunk[65536];
      auto more = co_await stream->read_some(chunk, sizeof chunk, 100ms);
      if (!more) chunk_error = more.error();
    }
    // Outside the if, so a failed connection ends run_until at once and does not use up its 10 s.
    // The missing results then fail the checks.
    done = true;
  });
  run_until(done);
  ASSERT_TRUE(line_error);
  EXPECT_EQ(*line_error, (IoError{IoErrorKind::timeout, ""}));
  EXPECT_FALSE(open_after);
  ASSERT_TRUE(chunk_error);
  EXPECT_NE(chunk_error->kind, IoErrorKind::tls);
}

// Unlike a read, a wait that expires is no error: it returns false, and the same stream must still
// receive what comes later.
TEST_F(StreamTest, WaitingForDataLeavesTheStreamUsable) {
  const std::string greeting = "* 3 EXISTS\r\n";
  const auto port = serve({Behaviour::handshake_then_stall});
  // Optional, so a wait that failed with an error is not mistaken for one that returned false.
  std::optional<bool> first_wait;
  std::string line;
  bool done = false;
  spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    auto stream = co_await connect_tls(port, client_config_);
    if (stream) {
      auto waited = co_await stream->wait_readable(Clock::now() + 30ms);
      if (waited) first_wait = *waited;
      // The server speaks only now.
      co_await asio::async_write(*tls_keep_.back(), asio::buffer(greeting), asio::use_awaitable);
      auto ready = co_await stream->wait_readable(Clock::now() + 10s);
      if (ready && *ready) {
        auto read = co_await stream->read_line(line, 1024, 10s);
        (void)read;
      }
    }
    done = true;
  });
  run_until(done);
  EXPECT_EQ(first_wait, false);
  EXPECT_EQ(line, greeting);
}

// Reads a reply as an IMAP client would: a line that announces a literal, the literal in chunks,
// then the rest of the line and the end of the stream. Bytes must pass from the line reads to the
// chunk reads and back without loss.
TEST_F(StreamTest, LinesAndLargeChunksThenEndOfStream) {
  const std::string literal(100000, 'x');
  const std::string script = "* 1 FETCH (BODY[] {100000}\r\n" + literal + ")\r\n";
  const auto port = serve({Behaviour::handshake_then_script, nullptr, script});
  std::string first;
  std::string body;
  std::string last;
  std::string cut;
  std::optional<std::size_t> at_end;
  bool done = false;
  spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    auto stream = co_await connect_tls(port, client_config_);
    if (stream) {
      (void)co_await stream->read_line(first, 1024, 10s);
      // Asks for no more than the literal still lacks: up to 65536 bytes first and, if that chunk
      // is filled, 34464 next. The ")\r\n" behind it is thus left for the line reads. Short reads
      // are fine, as the loop counts what has arrived.
      while (body.size() < literal.size()) {
        std::string chunk(std::min<std::size_t>(65536, literal.size() - body.size()), '\0');
        auto n = co_await stream->read_some(chunk.data(), chunk.size(), 10s);
        if (!n || *n == 0) break;
        body.append(chunk.data(), *n);
      }
      (void)co_await stream->read_line(cut, 1, 10s);
      (void)co_await stream->read_line(last, 1024, 10s);
      // The end of the stream is a successful read of 0 bytes, not an error, and it leaves `last`
      // as the read before filled it.
      auto end = co_await stream->read_line(last, 1024, 10s);
      if (end) at_end = *end;
    }
    done = true;
  });
  run_until(done);
  EXPECT_EQ(first, "* 1 FETCH (BODY[] {100000}\r\n");
  EXPECT_EQ(body, literal);
  // This read had a limit of one byte, so it stops before the line ends; the "\r\n" is not lost
  // but comes with the next read.
  EXPECT_EQ(cut, ")");
  EXPECT_EQ(last, "\r\n");
  EXPECT_EQ(at_end, 0u);
}

// One server and the name the client expects of it. Without `failure` the connection must succeed;
// otherwise the kind must match and the error text must contain text_part, which need not be the
// whole message.
struct VerifyCase {
  const char* name;
  std::string server_name;
  const test::KeyPair* identity;
  int max_tls_version;
  std::optional<IoErrorKind> failure;
  std::string text_part;
};

TEST_F(StreamTest, CertificateHostNameAndVersionAreVerified) {
  const auto& pki = test::test_pki();
  const std::vector<VerifyCase> cases = {
      {"trusted, DNS name", "localhost", &pki.server, TLS1_3_VERSION, std::nullopt, ""},
      {"trusted, IP address", "127.0.0.1", &pki.server, TLS1_3_VERSION, std::nullopt, ""},
      {"TLS 1.2 server", "localhost", &pki.server, TLS1_2_VERSION, std::nullopt, ""},
      {"name not in the certificate", "mail.example.org", &pki.server, TLS1_3_VERSION, IoErrorKind::tls,
       "hostname mismatch"},
      {"address not in the certificate", "127.0.0.2", &pki.server, TLS1_3_VERSION, IoErrorKind::tls,
       "IP address mismatch"},
      {"untrusted issuer", "localhost", &pki.stranger, TLS1_3_VERSION, IoErrorKind::tls, "certificate verify failed"},
      {"TLS 1.1 server", "localhost", &pki.server, TLS1_1_VERSION, IoErrorKind::tls, ""},
      {"not a host name", "bad name!", &pki.server, TLS1_3_VERSION, IoErrorKind::tls, "invalid dns name"},
  };
  for (const auto& c : cases) {
    const auto port = serve({Behaviour::handshake_then_stall, c.identity, "", c.max_tls_version});
    std::optional<IoError> error;
    bool done = false;
    spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
      auto stream = co_await connect_tls(port, client_config_, c.server_name);
      if (!stream) error = stream.error();
      done = true;
    });
    run_until(done);
    ASSERT_TRUE(done) << c.name;
    if (!c.failure) {
      // googletest evaluates the streamed text only when the check fails, which here means that
      // error holds a value, so reading error->text is valid.
      EXPECT_FALSE(error) << c.name << ": " << error->text;
      continue;
    }
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->kind, *c.failure) << c.name << ": " << error->text;
    EXPECT_NE(error->text.find(c.text_part), std::string::npos) << c.name << ": " << error->text;
  }
}

TEST_F(StreamTest, TheClientsOwnMinimumRefusesTls11) {
  // OpenSSL's default security level refuses TLS 1.1 by itself; with it
  // lowered on both ends only the client's minimum version is left to do so.
  auto config = make_tls_client_config();
  ASSERT_TRUE(config.ok());
  // Changes this test's own configuration, not the fixture's. The server's level is lowered by
  // serve_one because of the TLS 1.1 limit passed below.
  SSL_CTX_set_security_level(config->context->native_handle(), 0);
  const auto& pki = test::test_pki();
  const auto port = serve({Behaviour::handshake_then_stall, &pki.server, "", TLS1_1_VERSION});
  std::optional<IoError> error;
  bool done = false;
  spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    auto stream = co_await connect_tls(port, *config, "localhost");
    if (!stream) error = stream.error();
    done = true;
  });
  run_until(done);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, IoErrorKind::tls) << error->text;
}

// Plain bytes that arrive before the upgrade must not be read later as if they had come over TLS,
// so start_tls refuses while any are buffered, and discard_buffered drops them.
TEST_F(StreamTest, PlainTextAheadOfTheUpgradeIsRefusedUntilDiscarded) {
  const auto port = serve({Behaviour::plain_script, nullptr, "* OK ready\r\nc1 OK begin TLS\r\n* injected\r\n"});
  std::string greeting;
  std::string reply;
  std::size_t left_over = 0;
  std::optional<IoError> refused;
  bool done = false;
  spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    auto stream = co_await NetStream::connect("127.0.0.1", port, 15s);
    if (stream) {
      (void)co_await stream->read_line(greeting, 1024, 10s);
      (void)co_await stream->read_line(reply, 1024, 10s);
      // Both lines have been read, so what remains is "* injected\r\n", 12 bytes. The count after
      // discarding is added to it below: the sum stays 12 only if the buffer was full of those
      // bytes before and empty afterwards. It would be 24 if nothing had been discarded.
      left_over = stream->buffered();
      auto started = co_await stream->start_tls(client_config_, "localhost");
      if (!started) refused = started.error();
      stream->discard_buffered();
      left_over += stream->buffered();
    }
    done = true;
  });
  run_until(done);
  EXPECT_EQ(greeting, "* OK ready\r\n");
  EXPECT_EQ(reply, "c1 OK begin TLS\r\n");
  EXPECT_EQ(left_over, std::string("* injected\r\n").size());
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (IoError{IoErrorKind::tls, "unexpected data before TLS handshake"}));
}

TEST_F(StreamTest, ResolvesANameAndTriesItsAddressesInTurn) {
  // localhost may resolve to ::1 first, where nothing listens; 127.0.0.1 then wins.
  const auto port = serve({Behaviour::handshake_then_stall});
  bool connected = false;
  bool done = false;
  spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    auto stream = co_await NetStream::connect("localhost", port, 15s);
    connected = stream.ok();
    done = true;
  });
  run_until(done);
  EXPECT_TRUE(connected);
}

TEST_F(StreamTest, ConnectionFailures) {
  // A port nobody listens on.
  std::uint16_t closed_port;
  {
    // Binds a port picked by the system, notes its number and closes it at the end of the block,
    // so that connecting to it is refused.
    tcp::acceptor probe(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  const auto hang_up_port = serve({Behaviour::close_at_once});
  std::optional<IoError> refused;
  std::optional<IoError> hung_up;
  bool done = false;
  spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    auto a = co_await NetStream::connect("127.0.0.1", closed_port, 15s);
    if (!a) refused = a.error();
    // The TCP connection succeeds here and the peer leaves before answering the handshake. That is
    // reported as kind `other`, not `tls`, unlike a certificate or version that was refused.
    auto c = co_await connect_tls(hang_up_port, client_config_);
    if (!c) hung_up = c.error();
    done = true;
  });
  run_until(done);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, IoErrorKind::other);
  EXPECT_EQ(refused->text, "Connection refused");
  ASSERT_TRUE(hung_up);
  EXPECT_EQ(*hung_up, (IoError{IoErrorKind::other, "tls handshake eof"}));
}


// The deadlines of successive operations share the stream's one timer.

enum class Transport { plain, tls };

const char* transport_name(Transport transport) { return transport == Transport::plain ? "plain" : "TLS"; }

// Runs the deadline tests over both transports with the same steps: serve_quiet() starts the peer,
// open() connects to it, and send_later() decides when it speaks.
class StreamDeadlineTest : public StreamTest {
 protected:
  // A server that stays silent until the test speaks for it.
  std::uint16_t serve_quiet(Transport transport) {
    if (transport == Transport::tls) return serve({Behaviour::handshake_then_stall});
    // The greeting is there because the plain behaviour stores its socket only after writing;
    // open() reads it so that send_later has a connection to use.
    return serve({Behaviour::plain_script, nullptr, "* OK\r\n"});
  }

  // Connects and, for plain text, reads the greeting, after which the
  // server's end of the connection is known.
  asio::awaitable<IoResult<NetStream>> open(Transport transport, std::uint16_t port) {
    if (transport == Transport::tls) co_return co_await connect_tls(port, client_config_);
    auto stream = co_await NetStream::connect("127.0.0.1", port, 15s);
    if (!stream) co_return std::move(stream).error();
    std::string greeting;
    auto read = co_await stream->read_line(greeting, 1024, 10s);
    if (!read) co_return std::move(read).error();
    co_return std::move(stream);
  }
};

// Compared with optional errors, so a missing error fails the check just as a different one does.
const IoError TIMEOUT{IoErrorKind::timeout, ""};

TEST_F(StreamDeadlineTest, TheTimerFollowsADeadlineThatMovesLaterThenEarlier) {
  for (const auto transport : {Transport::plain, Transport::tls}) {
    SCOPED_TRACE(transport_name(transport));
    const auto port = serve_quiet(transport);
    std::string first;
    std::string second;
    std::optional<IoError> second_error;
    std::optional<IoError> third_error;
    bool done = false;
    spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
      auto stream = co_await open(transport, port);
      if (stream) {
        // Answers well within the 150 ms limit, so the read ends while the timer is still armed
        // for that earlier deadline.
        send_later(0ms, "one\r\n");
        (void)co_await stream->read_line(first, 1024, 150ms);
        // The timer still waits for the first deadline, which passes
        // while this read waits for its later one.
        send_later(400ms, "two\r\n");
        // The line comes after 400 ms, past the first read's 150 ms. A timer that acted on the old
        // deadline would cut this read off and show up as second_error.
        auto read = co_await stream->read_line(second, 1024, 1h);
        if (!read) second_error = read.error();
        // Far sooner than the hour the timer was last set for.
        auto stalled = co_await stream->read_line(second, 1024, 50ms);
        // The timer was last meant for an hour ahead and must be brought forward to 50 ms.
        // Otherwise the read would hang until run_until gives up and the check of `done` would
        // fail.
        if (!stalled) third_error = stalled.error();
      }
      done = true;
    });
    run_until(done);
    ASSERT_TRUE(done);
    EXPECT_EQ(first, "one\r\n");
    EXPECT_FALSE(second_error) << second_error->text;
    EXPECT_EQ(second, "two\r\n");
    EXPECT_EQ(third_error, TIMEOUT);
  }
}

TEST_F(StreamDeadlineTest, ALineHasOneDeadlineForAllItsReads) {
  // Five pieces 70 ms apart: every read gets bytes quickly, the line as a
  // whole takes 280 ms.
  struct Case {
    Clock::duration limit;
    bool expires;
  };
  for (const auto transport : {Transport::plain, Transport::tls}) {
    // Pieces arrive at 0, 70, 140, 210 and 280 ms. With 180 ms for the whole line the fourth comes
    // too late, though no gap is longer than 70 ms; a limit restarted at each read would never
    // expire.
    for (const Case c : {Case{180ms, true}, Case{1h, false}}) {
      SCOPED_TRACE(transport_name(transport));
      SCOPED_TRACE(c.expires ? "short limit" : "long limit");
      const auto port = serve_quiet(transport);
      std::string line;
      std::optional<IoError> error;
      bool open_after = false;
      bool done = false;
      spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
        auto stream = co_await open(transport, port);
        if (stream) {
          const char* pieces[] = {"* 1 ", "FETCH ", "(FLAGS ", "(\\Seen)", ")\r\n"};
          for (int i = 0; i < 5; ++i) send_later(i * 70ms, pieces[i]);
          auto read = co_await stream->read_line(line, 1024, c.limit);
          if (!read) error = read.error();
          open_after = stream->is_open();
        }
        done = true;
      });
      run_until(done);
      ASSERT_TRUE(done);
      if (c.expires) {
        EXPECT_EQ(error, TIMEOUT);
        // Part of the line has been consumed by then, and as with other timed-out reads the stream
        // is closed rather than left in the middle of a line.
        EXPECT_FALSE(open_after);
      } else {
        EXPECT_FALSE(error) << error->text;
        EXPECT_EQ(line, "* 1 FETCH (FLAGS (\\Seen))\r\n");
        EXPECT_TRUE(open_after);
      }
    }
  }
}

TEST_F(StreamDeadlineTest, AWaitThatExpiresLeavesTheStreamReadingAndWriting) {
  for (const auto transport : {Transport::plain, Transport::tls}) {
    SCOPED_TRACE(transport_name(transport));
    const auto port = serve_quiet(transport);
    std::vector<bool> waits;
    bool open_after = false;
    bool written = false;
    std::string line;
    std::optional<IoError> error;
    bool done = false;
    spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
      auto stream = co_await open(transport, port);
      if (stream) {
        // Twice, so that the second wait also shows that the first expiry left nothing behind that
        // would fail or shorten the next one.
        for (int i = 0; i < 2; ++i) {
          auto waited = co_await stream->wait_readable(Clock::now() + 30ms);
          if (waited) waits.push_back(*waited);
        }
        open_after = stream->is_open();
        // Writing after an expired wait is checked separately from reading, since both go through
        // the stream whose wait was just cancelled.
        written = (co_await stream->write_all("DONE\r\n", 10s)).ok();
        // Arrives after the expired wait's timer would have cut in again.
        send_later(100ms, "* 4 EXISTS\r\n");
        auto read = co_await stream->read_line(line, 1024, 1h);
        if (!read) error = read.error();
      }
      done = true;
    });
    run_until(done);
    ASSERT_TRUE(done);
    EXPECT_EQ(waits, (std::vector<bool>{false, false}));
    EXPECT_TRUE(open_after);
    EXPECT_TRUE(written);
    EXPECT_FALSE(error) << error->text;
    EXPECT_EQ(line, "* 4 EXISTS\r\n");
  }
}

// Nothing is checked about the stream itself; the test is that the loop gets through the leftover
// timer without crashing or hanging once the stream is closed or gone.
TEST_F(StreamDeadlineTest, ClosingOrDroppingTheStreamWithItsTimerArmed) {
  enum class End { close, drop, drop_after_expiry };
  for (const auto transport : {Transport::plain, Transport::tls}) {
    for (const auto end : {End::close, End::drop, End::drop_after_expiry}) {
      SCOPED_TRACE(transport_name(transport));
      // The trace shows the number: 0 for close, 1 for drop, 2 for drop after expiry.
      SCOPED_TRACE(static_cast<int>(end));
      const auto port = serve_quiet(transport);
      bool done = false;
      spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
        auto stream = co_await open(transport, port);
        if (stream) {
          std::string line;
          if (end == End::drop_after_expiry) {
            // Expired: the timer is set again to cancel a straggler.
            (void)co_await stream->read_line(line, 1024, 20ms);
          } else {
            send_later(0ms, "* OK\r\n");
            (void)co_await stream->read_line(line, 1024, 40ms);
          }
          if (end == End::close) {
            stream->close();
          } else {
            // Moves the stream out of the result into a local that is destroyed at the closing
            // brace, so its end comes here and not when the coroutine finishes.
            auto dropped = std::move(stream).value();
          }
        }
        // Past the deadline the timer was left armed for.
        asio::steady_timer after(io_, 80ms);
        // The loop keeps running for 80 ms, longer than the 40 ms limit of the read above, so a
        // timer handler still pending fires while the stream is already closed or destroyed.
        co_await after.async_wait(asio::use_awaitable);
        done = true;
      });
      run_until(done);
      EXPECT_TRUE(done);
    }
  }
}

TEST_F(StreamDeadlineTest, WritesExpireAgainstAPeerThatDoesNotRead) {
  // More than the loopback's socket buffers hold.
  const std::string bulk(64 << 20, 'x');
  for (const auto transport : {Transport::plain, Transport::tls}) {
    SCOPED_TRACE(transport_name(transport));
    const auto port = serve_quiet(transport);
    std::optional<IoError> error;
    bool open_after = true;
    bool done = false;
    spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
      auto stream = co_await open(transport, port);
      if (stream) {
        // The server reads nothing after the opening exchange, so the write stalls once the
        // buffers are full, and its deadline must end it just as it ends a read.
        auto written = co_await stream->write_all(bulk, 100ms);
        if (!written) error = written.error();
        // Some of the 64 MiB may already be on the way, so the peer cannot tell where a next
        // message would start; the stream must be closed.
        open_after = stream->is_open();
      }
      done = true;
    });
    run_until(done);
    ASSERT_TRUE(done);
    EXPECT_EQ(error, TIMEOUT);
    EXPECT_FALSE(open_after);
  }
}

TEST_F(StreamDeadlineTest, ExpiriesOnSeveralThreadsLoseNoByteOfTls) {
  // Waits so short that most expire, while lines keep arriving: every
  // cancelled TLS read must leave the records intact and the bytes kept.
  std::string script;
  // The lines go out at least a millisecond apart while each wait lasts 200 microseconds, so
  // expiries and arriving data keep meeting at different moments. The running number makes a lost,
  // repeated or swapped line visible in the final comparison.
  for (int i = 0; i < 200; ++i) script += "* " + std::to_string(i) + " EXISTS\r\n";
  const auto port = serve({Behaviour::handshake_then_trickle, nullptr, script});
  std::string received;
  std::optional<IoError> error;
  // Atomic because a worker thread sets it while this thread polls it. The other results are plain
  // variables and may be read only after the join below.
  std::atomic<bool> done = false;
  spawn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    auto stream = co_await connect_tls(port, client_config_);
    if (!stream) error = stream.error();
    while (stream && received.size() < script.size()) {
      auto waited = co_await stream->wait_readable(Clock::now() + 200us);
      if (!waited) {
        error = waited.error();
        break;
      }
      if (!*waited) continue;
      // Appends to what was received before. The script is 2690 bytes long, so the limit of 1024
      // must count the bytes of this one line and not the length of the whole string.
      auto read = co_await stream->read_line(received, 1024, 10s);
      if (!read || *read == 0) {
        if (!read) error = read.error();
        break;
      }
    }
    done = true;
  });
  std::vector<std::thread> workers;
  // Three threads run the same loop, so successive steps of the client, the server and the timer
  // may run on different ones. run_until is not used, as it would run the loop here and read a
  // plain flag.
  for (int i = 0; i < 3; ++i) workers.emplace_back([this] { io_.run(); });
  const auto give_up = Clock::now() + 20s;
  while (!done && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
  // Needed before the join: the fixture's work guard keeps run() from returning by itself. It also
  // ends the workers when the 20 s have passed without success.
  io_.stop();
  for (auto& worker : workers) worker.join();
  ASSERT_TRUE(done);
  EXPECT_FALSE(error) << error->text;
  EXPECT_EQ(received, script);
}

}  // namespace
}  // namespace tw
