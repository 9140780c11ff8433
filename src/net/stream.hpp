#pragma once
// The one TCP/TLS byte stream of IMAP, SMTP and HTTPS. It starts as plain TCP
// and becomes TLS either at once (implicit TLS) or later (STARTTLS). Reads go
// through an 8192-byte buffer whose unread bytes can be inspected, so a
// caller can refuse plain-text bytes that arrived ahead of a TLS upgrade.
//
// Every read and write has a time limit; when it runs out the stream is
// closed (a cut-off TLS record cannot be resumed) and the error is a timeout
// with an empty text. An abort of the owning task ends any operation at once.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "async/deadline.hpp"
#include "net/io_error.hpp"
#include "net/tls_config.hpp"

namespace tw {

// Why a handshake failed when the server's first answer was no TLS at all.
inline constexpr std::string_view NOT_A_TLS_PORT =
    "the server did not answer in TLS: this port does not expect TLS from the start";

class NetStream {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8192;

  NetStream(NetStream&&) noexcept;
  NetStream& operator=(NetStream&&) noexcept;
  ~NetStream();

  // Resolves `host` (an IP address in text form is used as it is) and tries
  // the addresses in the resolver's order until one accepts, all within
  // `limit`. TCP no-delay is switched on. Each attempt races a timer in a
  // parallel group, so the caller runs on a strand (see async/runtime.hpp).
  static boost::asio::awaitable<IoResult<NetStream>> connect(std::string host, std::uint16_t port,
                                                             Clock::duration limit);

  // A second connection to the very address this one reached, within
  // `limit`; needs a strand as connect does.
  boost::asio::awaitable<IoResult<NetStream>> connect_again(Clock::duration limit) const;

  // The TLS handshake over this connection, verifying the certificate chain
  // and that the certificate is for `server_name` (a DNS name, also sent as
  // SNI, or an IP address). Refused while unread plain-text bytes are
  // buffered. Has no time limit of its own: callers put one around it.
  // A peer whose first answer is no TLS record at all (a server that greets
  // in plain text) is told apart from a failed handshake in words.
  boost::asio::awaitable<IoResult<void>> start_tls(const TlsClientConfig& config, std::string_view server_name);

  bool is_tls() const;
  bool is_open() const;

  // Bytes received but not yet handed out.
  std::size_t buffered() const;
  void discard_buffered();

  // Appends bytes up to and including the next LF, or until `max` bytes were
  // appended, or until the end of the stream; returns how many were appended
  // (0: end of stream). The whole line must arrive within `limit`.
  boost::asio::awaitable<IoResult<std::size_t>> read_line(std::string& out, std::size_t max,
                                                           Clock::duration limit);

  // Reads at most `size` bytes into `dst`: buffered bytes first, else what
  // one read of the connection delivers within `limit` (0: end of stream).
  boost::asio::awaitable<IoResult<std::size_t>> read_some(char* dst, std::size_t size, Clock::duration limit);

  // Waits until bytes are buffered (true) or `deadline` passes (false)
  // without consuming anything; the stream stays open on expiry.
  boost::asio::awaitable<IoResult<bool>> wait_readable(Clock::time_point deadline);

  boost::asio::awaitable<IoResult<void>> write_all(std::string_view bytes, Clock::duration limit);

  // Closes the connection without any farewell.
  void close();

 private:
  struct Impl;
  explicit NetStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw
