#pragma once
// Our SMTP client on the shared TCP/TLS stream: implicit TLS or mandatory
// STARTTLS (there is no unencrypted mode), EHLO again after STARTTLS, AUTH
// PLAIN or LOGIN before anything else, every read and write under a time
// limit. A transport is built per operation and never pooled.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/deadline.hpp"
#include "net/stream.hpp"
#include "net/tls_config.hpp"
#include "net/tls_probe.hpp"
#include "records/account.hpp"
#include "records/error.hpp"
#include "smtp/error.hpp"
#include "smtp/wire.hpp"

namespace tw {

// The name we give in EHLO.
inline constexpr std::string_view SMTP_CLIENT_NAME = "tarnwick-mail";

struct SmtpLimits {
  // Name resolution and TCP, and separately the TLS handshake.
  Clock::duration connect = std::chrono::seconds(60);
  // Each write (a message goes in pieces of 64 KiB) and each read of a reply line.
  Clock::duration io = std::chrono::seconds(60);
  // Each read of the reply to the message itself, which the server gives only
  // once it has taken the message in (filters and all). Mail servers count on
  // a client waiting ten minutes for it: one that gives up sooner reports a
  // failure for a message that may still be accepted and sent, and the user's
  // next try sends it twice.
  Clock::duration message_reply = std::chrono::minutes(10);
  // With STARTTLS: when to ask a server that does not greet whether its
  // port expects TLS from the start.
  TlsProbeLimits tls_probe;
};

// Where and as whom to submit. The password goes only into the AUTH exchange
// and never into an error.
struct SmtpTransport {
  std::string host;  // trimmed; also the name the certificate must prove
  std::uint16_t port = 0;
  Security security = Security::tls;
  TlsClientConfig tls;
  std::string user;
  std::string password;
  SmtpLimits limits;
};

// The transport for the account's SMTP server. Fails only with "tls" when no
// TLS client can be made for the host (a host that is no valid name).
Result<SmtpTransport> smtp_transport(const ServerSettings& server, std::string user, std::string password);

struct SmtpEnvelope {
  std::string from;
  std::vector<std::string> to;
};

// What a submission lets its caller do at its turning points.
struct SmtpSendHooks {
  // Runs once everything but the message's last line has been written; the
  // last line goes out only when it answers true (on false the connection
  // is dropped, so the server discards the message).
  std::function<boost::asio::awaitable<bool>()> before_final_line;
  // Runs as soon as the server's acceptance of the message is read, before
  // anything else is said to it.
  std::function<void()> accepted;
  // Told "before-data", "during-data", "after-final-line" and "before-quit"
  // (test builds).
  std::function<void(std::string_view)> checkpoint;
};

class SmtpConnection {
 public:
  // Greeting, EHLO, TLS as configured (STARTTLS then EHLO again), AUTH with
  // PLAIN, else LOGIN. A server that offers neither is refused: logging in is
  // never skipped.
  static boost::asio::awaitable<SmtpResult<SmtpConnection>> open(const SmtpTransport& transport);

  // NOOP, with whatever positive reply the server gave.
  boost::asio::awaitable<SmtpResult<SmtpReply>> noop();
  // MAIL FROM, RCPT TO for each recipient, DATA with the message framed
  // (CR LF line ends, dots stuffed).
  boost::asio::awaitable<SmtpResult<void>> send(const SmtpEnvelope& envelope, std::string_view message,
                                                const SmtpSendHooks& hooks = {});
  // The message's last line was handed to the stream (in full or in part):
  // the server may have the message even when no reply was read.
  bool final_line_written() const { return final_line_written_; }
  // QUIT and close; a server that closes instead of replying is fine.
  boost::asio::awaitable<SmtpResult<void>> quit();

  // A failed read or write, or a reply that could not be read, leaves the
  // exchange in an unknown state: nothing more is sent then.
  bool broken() const { return broken_; }
  const SmtpExtensions& extensions() const { return extensions_; }

 private:
  SmtpConnection(NetStream stream, SmtpLimits limits) : stream_(std::move(stream)), limits_(limits) {}

  // Each line within `limit`; the write limit when none is given.
  boost::asio::awaitable<SmtpResult<SmtpReply>> read_reply(std::optional<Clock::duration> limit = std::nullopt);
  // Writes `line` with CR LF and reads the reply, which must begin with
  // `expected_class` (2 or 3); 4xx and 5xx replies become their errors.
  boost::asio::awaitable<SmtpResult<SmtpReply>> command(std::string_view line, int expected_class);
  boost::asio::awaitable<SmtpResult<void>> greet_and_log_in(const SmtpTransport& transport);
  // The server's first reply; under TLS already with implicit TLS.
  boost::asio::awaitable<SmtpResult<SmtpReply>> read_greeting(const SmtpTransport& transport);
  boost::asio::awaitable<SmtpResult<void>> upgrade(const SmtpTransport& transport);
  boost::asio::awaitable<SmtpResult<void>> send_envelope(const SmtpEnvelope& envelope);
  boost::asio::awaitable<SmtpResult<void>> send_data(std::string_view message, const SmtpSendHooks& hooks);
  boost::asio::awaitable<SmtpResult<void>> ehlo();
  boost::asio::awaitable<SmtpResult<void>> start_tls(const SmtpTransport& transport);
  boost::asio::awaitable<SmtpResult<void>> authenticate(const SmtpTransport& transport);

  NetStream stream_;
  SmtpLimits limits_;
  SmtpExtensions extensions_;
  bool broken_ = false;
  // The server closed the connection where a reply should have begun.
  bool closed_before_reply_ = false;
  bool final_line_written_ = false;
};

// One submission on a connection of its own: open, send, QUIT (whose outcome
// no longer matters once the message was accepted).
// `final_line_written`, when given, tells afterwards whether the last line
// went out (see SmtpConnection::final_line_written).
boost::asio::awaitable<SmtpResult<void>> smtp_send_raw(const SmtpTransport& transport, const SmtpEnvelope& envelope,
                                                       std::string message, const SmtpSendHooks& hooks = {},
                                                       bool* final_line_written = nullptr);

}  // namespace tw
