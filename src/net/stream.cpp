#include "net/stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "async/blocking_pool.hpp"
#include "async/runtime.hpp"
#include "net/server_name.hpp"
#include "net/stream_deadline.hpp"

namespace tw {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using TlsSocket = asio::ssl::stream<tcp::socket>;

namespace {

// An abort of the owning task surfaces as an exception, never as an I/O
// error the caller might take for a network failure and carry on.
asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

bool is_end_of_stream(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

struct Resolved {
  int status = 0;
  std::vector<tcp::endpoint> endpoints;
};

// getaddrinfo blocks, so it runs on the blocking pool; an abort or the
// connect limit stops the wait for it, not the lookup itself.
Resolved resolve_blocking(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  Resolved out;
  out.status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (out.status != 0) return out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    tcp::endpoint endpoint;
    if (a->ai_addrlen <= endpoint.capacity()) {
      std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
      endpoint.resize(a->ai_addrlen);
      out.endpoints.push_back(endpoint);
    }
  }
  ::freeaddrinfo(list);
  return out;
}

// Tries the addresses in turn until one accepts, all by `deadline`. Each
// attempt races a timer in a parallel group.
asio::awaitable<IoResult<tcp::socket>> connect_first(const std::vector<tcp::endpoint>& endpoints,
                                                     Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  error_code last;
  for (const auto& endpoint : endpoints) {
    tcp::socket socket(executor);
    Timer timer(executor, deadline);
    auto group = asio::experimental::make_parallel_group(socket.async_connect(endpoint, asio::deferred),
                                                         timer.async_wait(asio::deferred));
    auto [order, ec, timer_ec] =
        co_await std::move(group).async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_await throw_if_cancelled();
    if (order[0] == 1) co_return deadline_expired();
    if (ec) {
      last = ec;
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_return std::move(socket);
  }
  co_return io_error_from(last);
}

// The handshake failed on the server's first bytes, which were no TLS record
// at all: text where a record's version belongs. The client is still waiting
// for the server's hello, so no TLS message of the server was read.
bool answered_without_tls(SSL* ssl, const error_code& ec) {
  if (ec.category() != asio::error::get_ssl_category()) return false;
  return ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_WRONG_VERSION_NUMBER &&
         SSL_get_state(ssl) == TLS_ST_CW_CLNT_HELLO;
}

// Where a stream's timer waits: the shared runtime, whose workers are joined
// by its exit handler. OpenSSL releases a thread's error state when the
// thread ends, but only while its own exit cleanup has not run yet; set up
// before the runtime, its cleanup is registered first and so runs last.
asio::any_io_executor deadline_executor() {
  OPENSSL_init_ssl(0, nullptr);
  return Runtime::shared().executor();
}

}  // namespace

struct NetStream::Impl {
  explicit Impl(tcp::socket socket)
      : plain(std::move(socket)), buffer(new char[BUFFER_SIZE]), deadline(deadline_executor(), [this] {
          error_code ignored;
          lowest().cancel(ignored);
        }) {}

  tcp::socket& lowest() { return tls ? tls->next_layer() : *plain; }

  // Keeps one operation under the stream's deadline for as long as it runs,
  // also when an abort unwinds the coroutine.
  class Watch {
   public:
    Watch(StreamDeadline& deadline, Clock::time_point until) : deadline_(deadline) { deadline_.start(until); }
    ~Watch() {
      if (!finished_) deadline_.finish();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    bool finish() {
      finished_ = true;
      return deadline_.finish();
    }

   private:
    StreamDeadline& deadline_;
    bool finished_ = false;
  };

  // One read of the connection into `dst`, by `until`. Bytes that arrived as
  // the deadline passed are kept.
  asio::awaitable<std::pair<error_code, std::size_t>> read_watched(char* dst, std::size_t size,
                                                                   Clock::time_point until, bool& expired) {
    Watch watch(deadline, until);
    auto view = asio::buffer(dst, size);
    std::tuple<error_code, std::size_t> got;
    if (tls) {
      got = co_await tls->async_read_some(view, asio::as_tuple(asio::use_awaitable));
    } else {
      got = co_await plain->async_read_some(view, asio::as_tuple(asio::use_awaitable));
    }
    auto [ec, n] = got;
    if (!tls && n > 0) plain_exchanged = true;
    expired = watch.finish() && n == 0 && ec == asio::error::operation_aborted;
    co_await throw_if_cancelled();
    co_return std::pair{ec, n};
  }

  // Refills the empty buffer; 0 bytes means end of stream.
  asio::awaitable<IoResult<std::size_t>> fill(Clock::time_point until) {
    begin = end = 0;
    bool expired = false;
    auto [ec, n] = co_await read_watched(buffer.get(), BUFFER_SIZE, until, expired);
    if (expired) {
      close();
      co_return deadline_expired();
    }
    if (n == 0 && ec) {
      if (is_end_of_stream(ec)) co_return std::size_t{0};
      co_return io_error_from(ec);
    }
    end = n;
    co_return n;
  }

  void close() {
    deadline.exclusive([this] {
      error_code ignored;
      lowest().close(ignored);
    });
  }

  std::optional<tcp::socket> plain;
  std::optional<TlsSocket> tls;
  std::unique_ptr<char[]> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  // Bytes went either way before TLS (a STARTTLS exchange).
  bool plain_exchanged = false;
  // Last, so it is gone before the sockets its cancel reaches.
  StreamDeadline deadline;
};

NetStream::NetStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NetStream::NetStream(NetStream&&) noexcept = default;
NetStream& NetStream::operator=(NetStream&&) noexcept = default;
NetStream::~NetStream() = default;

asio::awaitable<IoResult<NetStream>> NetStream::connect(std::string host, std::uint16_t port,
                                                        Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  auto lookup = BlockingPool::shared().run([host, port] { return resolve_blocking(host, port); });
  auto resolved = co_await with_deadline(limit, std::move(lookup));
  if (!resolved) co_return deadline_expired();
  if (!resolved->ok()) co_return IoError{IoErrorKind::other, "name resolution failed"};
  Resolved& found = resolved->value();
  if (found.status != 0) co_return IoError{IoErrorKind::other, ::gai_strerror(found.status)};
  if (found.endpoints.empty()) co_return IoError{IoErrorKind::other, "could not resolve to any address"};

  auto socket = co_await connect_first(found.endpoints, deadline);
  if (!socket) co_return std::move(socket).error();
  co_return NetStream(std::make_unique<Impl>(std::move(socket).value()));
}

asio::awaitable<IoResult<NetStream>> NetStream::connect_again(Clock::duration limit) const {
  error_code ec;
  std::vector<tcp::endpoint> peer{impl_->lowest().remote_endpoint(ec)};
  if (ec) co_return io_error_from(ec);
  auto socket = co_await connect_first(peer, Clock::now() + limit);
  if (!socket) co_return std::move(socket).error();
  co_return NetStream(std::make_unique<Impl>(std::move(socket).value()));
}

asio::awaitable<IoResult<void>> NetStream::start_tls(const TlsClientConfig& config, std::string_view server_name) {
  if (impl_->tls) co_return IoError{IoErrorKind::tls, "TLS already started"};
  if (buffered() > 0) co_return IoError{IoErrorKind::tls, "unexpected data before TLS handshake"};
  const auto kind = server_name_kind(server_name);
  if (kind == ServerNameKind::invalid) co_return IoError{IoErrorKind::tls, "invalid dns name"};

  impl_->tls.emplace(std::move(*impl_->plain), *config.context);
  impl_->plain.reset();
  SSL* ssl = impl_->tls->native_handle();
  // Asio asks OpenSSL to free its record buffers whenever they empty, which
  // costs a fresh allocation (and fresh pages) for every record read.
  SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
  const std::string name(server_name);
  bool named = false;
  if (kind == ServerNameKind::dns) {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
  } else {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
  }
  if (!named) {
    impl_->close();
    co_return IoError{IoErrorKind::tls, "invalid dns name"};
  }

  auto handshake = impl_->tls->async_handshake(asio::ssl::stream_base::client,
                                               asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(handshake);
  co_await throw_if_cancelled();
  if (!ec) co_return IoResult<void>{};
  impl_->close();
  if (is_end_of_stream(ec)) co_return IoError{IoErrorKind::other, "tls handshake eof"};
  if (answered_without_tls(ssl, ec)) {
    // OpenSSL's "wrong version number" would leave the user to guess.
    if (impl_->plain_exchanged) co_return IoError{IoErrorKind::tls, "the server did not answer in TLS"};
    co_return IoError{IoErrorKind::tls, std::string(NOT_A_TLS_PORT), PortMismatch::expects_starttls};
  }
  IoError error = io_error_from(ec);
  const long verify = SSL_get_verify_result(ssl);
  if (error.kind == IoErrorKind::tls && verify != X509_V_OK) {
    error.text += ": ";
    error.text += X509_verify_cert_error_string(verify);
  }
  co_return error;
}

bool NetStream::is_tls() const { return impl_->tls.has_value(); }

bool NetStream::is_open() const { return impl_->tls ? impl_->tls->next_layer().is_open() : impl_->plain->is_open(); }

std::size_t NetStream::buffered() const { return impl_->end - impl_->begin; }

void NetStream::discard_buffered() { impl_->begin = impl_->end = 0; }

asio::awaitable<IoResult<std::size_t>> NetStream::read_line(std::string& out, std::size_t max,
                                                            Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  std::size_t appended = 0;
  while (appended < max) {
    if (buffered() == 0) {
      auto filled = co_await impl_->fill(deadline);
      if (!filled) co_return std::move(filled).error();
      if (*filled == 0) break;
    }
    const char* start = impl_->buffer.get() + impl_->begin;
    const std::size_t take = std::min(buffered(), max - appended);
    const void* lf = std::memchr(start, '\n', take);
    const std::size_t count = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : take;
    out.append(start, count);
    impl_->begin += count;
    appended += count;
    if (lf) break;
  }
  co_return appended;
}

asio::awaitable<IoResult<std::size_t>> NetStream::read_some(char* dst, std::size_t size, Clock::duration limit) {
  if (size == 0) co_return std::size_t{0};
  const auto deadline = Clock::now() + limit;
  if (buffered() == 0 && size >= BUFFER_SIZE) {
    // Large reads (literals) go straight to the caller's memory.
    bool expired = false;
    auto [ec, n] = co_await impl_->read_watched(dst, size, deadline, expired);
    if (expired) {
      impl_->close();
      co_return deadline_expired();
    }
    if (n == 0 && ec) {
      if (is_end_of_stream(ec)) co_return std::size_t{0};
      co_return io_error_from(ec);
    }
    co_return n;
  }
  if (buffered() == 0) {
    auto filled = co_await impl_->fill(deadline);
    if (!filled) co_return std::move(filled).error();
    if (*filled == 0) co_return std::size_t{0};
  }
  const std::size_t take = std::min(buffered(), size);
  std::memcpy(dst, impl_->buffer.get() + impl_->begin, take);
  impl_->begin += take;
  co_return take;
}

asio::awaitable<IoResult<bool>> NetStream::wait_readable(Clock::time_point deadline) {
  if (buffered() > 0) co_return true;
  impl_->begin = impl_->end = 0;
  bool expired = false;
  auto [ec, n] = co_await impl_->read_watched(impl_->buffer.get(), BUFFER_SIZE, deadline, expired);
  if (expired) co_return false;
  if (n == 0 && ec) {
    // End of stream counts as readable: the next read reports it.
    if (is_end_of_stream(ec)) co_return true;
    co_return io_error_from(ec);
  }
  impl_->end = n;
  co_return true;
}

asio::awaitable<IoResult<void>> NetStream::write_all(std::string_view bytes, Clock::duration limit) {
  Impl::Watch watch(impl_->deadline, Clock::now() + limit);
  auto view = asio::buffer(bytes.data(), bytes.size());
  std::tuple<error_code, std::size_t> wrote;
  if (impl_->tls) {
    wrote = co_await asio::async_write(*impl_->tls, view, asio::as_tuple(asio::use_awaitable));
  } else {
    wrote = co_await asio::async_write(*impl_->plain, view, asio::as_tuple(asio::use_awaitable));
  }
  auto [ec, n] = wrote;
  if (!impl_->tls && n > 0) impl_->plain_exchanged = true;
  const bool expired = watch.finish() && n < bytes.size();
  co_await throw_if_cancelled();
  if (expired) {
    impl_->close();
    co_return deadline_expired();
  }
  if (ec) co_return io_error_from(ec);
  co_return IoResult<void>{};
}

void NetStream::close() { impl_->close(); }

}  // namespace tw
