/*
 * Submits a message over SMTP as a chain of coroutines: connect, secure the stream, log in, hand
 * over envelope and message, quit. Commands go through command(), which writes one line and takes
 * the answer from read_reply(); the greeting and the message body are handled apart from it. A
 * stream failure or an unreadable reply sets broken_, and from then on command() and read_reply()
 * answer transport_closed without touching the stream. extensions_ holds what the latest EHLO
 * announced and steers STARTTLS, the choice of login and the size check, so EHLO has to come
 * before all three.
 */
#include "smtp/client.hpp"

#include <algorithm>
#include <utility>

#include "imap/connect.hpp"
#include "imap/text.hpp"
#include "net/server_name.hpp"
#include "smtp/address.hpp"

namespace tw {

namespace asio = boost::asio;

namespace {

// Codes below 400 get here when they are of the wrong class, such as 250 in answer to DATA. They
// become a response error with the number only in the text, so classify_smtp_error does not take
// them for a rejection.
SmtpError reply_error(const SmtpReply& reply) {
  if (reply.code >= 400 && reply.code < 500) return {SmtpErrorKind::transient, reply.code, reply.text(), std::nullopt};
  if (reply.code >= 500) return {SmtpErrorKind::permanent, reply.code, reply.text(), std::nullopt};
  return smtp_response_error("unexpected reply " + std::to_string(reply.code) + " " + reply.text());
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// How much of a message one write hands the stream.
constexpr std::size_t DATA_PIECE = 64 * 1024;

}  // namespace

// Does no network work: it checks the host name and builds the TLS settings, so a bad host fails
// before any connection is tried.
Result<SmtpTransport> smtp_transport(const ServerSettings& server, std::string user, std::string password) {
  std::string host(trim_unicode_space(server.smtpHost));
  if (server_name_kind(host) == ServerNameKind::invalid) {
    return command_error_new(ErrorCode::tls, smtp_error_text({SmtpErrorKind::tls, std::nullopt, "invalid dns name"}));
  }
  auto tls = tls_client_config();
  if (!tls) {
    SmtpError error{SmtpErrorKind::tls, std::nullopt, tls.error().detail, std::nullopt};
    return command_error_new(ErrorCode::tls, smtp_error_text(error));
  }
  return SmtpTransport{std::move(host), server.smtpPort, server.smtpSecurity, std::move(tls).value(),
                       std::move(user), std::move(password), SmtpLimits{}};
}

asio::awaitable<SmtpResult<SmtpConnection>> SmtpConnection::open(const SmtpTransport& transport) {
  auto connecting = NetStream::connect(transport.host, transport.port, transport.limits.connect);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    IoError error = std::move(connected).error();
    // A timeout goes through smtp_io_error, which gives it the text "timed out"; other failures to
    // connect are marked as connection errors below.
    if (error.kind == IoErrorKind::timeout) co_return smtp_io_error(std::move(error));
    // Braced members are initialised from left to right, so error.text is copied before error is
    // moved into the last member. The order matters.
    SmtpError unreachable{SmtpErrorKind::connection, std::nullopt, error.text, std::move(error)};
    co_return unreachable;
  }
  SmtpConnection connection(std::move(connected).value(), transport.limits);
  auto ready = co_await connection.greet_and_log_in(transport);
  if (!ready) co_return std::move(ready).error();
  co_return std::move(connection);
}

// With implicit TLS the handshake precedes the greeting; with STARTTLS it follows the first EHLO.
// In both cases authenticate() runs last, on the encrypted stream and with the extensions
// announced there.
asio::awaitable<SmtpResult<void>> SmtpConnection::greet_and_log_in(const SmtpTransport& transport) {
  if (transport.security == Security::tls) {
    auto secured = co_await start_tls(transport);
    if (!secured) co_return std::move(secured).error();
  }
  auto greeting = co_await read_greeting(transport);
  if (!greeting) co_return std::move(greeting).error();
  // Only 220 opens a session. A server that greets with 554, for example, yields a permanent error
  // carrying that code.
  if (greeting->code != 220) co_return reply_error(*greeting);

  auto hello = co_await ehlo();
  if (!hello) co_return std::move(hello).error();
  if (transport.security == Security::starttls) {
    auto upgraded = co_await upgrade(transport);
    if (!upgraded) co_return std::move(upgraded).error();
  }
  co_return co_await authenticate(transport);
}

asio::awaitable<SmtpResult<SmtpReply>> SmtpConnection::read_greeting(const SmtpTransport& transport) {
  if (transport.security == Security::tls) co_return co_await read_reply();
  // A port for implicit TLS says nothing until it has the client's hello.
  const auto deadline = Clock::now() + limits_.io;
  // The probe has three outcomes: an error, true for a port that expects TLS at once, and false
  // when the greeting can be read as usual.
  auto tls_port = co_await silent_port_expects_tls(stream_, transport.tls, transport.host, deadline,
                                                   limits_.tls_probe);
  if (!tls_port) {
    broken_ = true;
    co_return smtp_io_error(std::move(tls_port).error());
  }
  if (*tls_port) {
    broken_ = true;
    stream_.close();
    co_return smtp_io_error(tls_port_for_starttls());
  }
  // The probe and the greeting share one budget: if the probe took 20 of 60 seconds, each greeting
  // line gets the remaining 40. The clamp to zero keeps a deadline that has just passed from
  // giving a negative limit.
  co_return co_await read_reply(std::max(deadline - Clock::now(), Clock::duration::zero()));
}

asio::awaitable<SmtpResult<void>> SmtpConnection::upgrade(const SmtpTransport& transport) {
  // Ending here keeps the login from being sent in plain text when the server does not announce
  // STARTTLS.
  if (!extensions_.contains("STARTTLS")) co_return smtp_tls_refusal("STARTTLS is not supported on this server");
  auto go_ahead = co_await command("STARTTLS", 2);
  if (!go_ahead) co_return std::move(go_ahead).error();
  // Whatever came after the go-ahead was sent in plain text, before the
  // handshake: it must not be read as a reply given under TLS.
  stream_.discard_buffered();
  auto secured = co_await start_tls(transport);
  if (!secured) co_return std::move(secured).error();
  // What the server announced in plain text counts no more.
  extensions_.clear();
  // This EHLO fills extensions_ anew, so authenticate() sees the mechanisms offered under TLS. If
  // it fails, the set stays empty.
  co_return co_await ehlo();
}

asio::awaitable<SmtpResult<void>> SmtpConnection::start_tls(const SmtpTransport& transport) {
  auto handshake = stream_.start_tls(transport.tls, transport.host);
  // Two results are nested here: an empty `finished` means the deadline passed, while `*finished`
  // holds the outcome of the handshake itself.
  auto finished = co_await with_deadline(limits_.connect, std::move(handshake));
  if (!finished) {
    broken_ = true;
    stream_.close();
    co_return smtp_io_error(deadline_expired());
  }
  if (!finished->ok()) {
    broken_ = true;
    co_return smtp_io_error(std::move(*finished).error());
  }
  co_return SmtpResult<void>{};
}

// Collects lines until the reader has a complete reply, so a multi-line reply comes back as one.
// The limit starts afresh for each line and does not bound the reply as a whole.
asio::awaitable<SmtpResult<SmtpReply>> SmtpConnection::read_reply(std::optional<Clock::duration> limit) {
  if (broken_) co_return SmtpError{SmtpErrorKind::transport_closed, std::nullopt, std::nullopt, std::nullopt};
  SmtpReplyReader reader;
  while (true) {
    std::string line;
    auto read = co_await stream_.read_line(line, SMTP_MAX_LINE, limit.value_or(limits_.io));
    if (!read) {
      broken_ = true;
      co_return smtp_io_error(std::move(read).error());
    }
    // A line without its line feed means that either the length limit was reached or the stream
    // ended. The size check below tells the two apart.
    if (!line.ends_with('\n')) {
      broken_ = true;
      // True only when not one byte of the reply had arrived. quit() relies on this to tell a
      // plain close from a reply that was cut off.
      closed_before_reply_ = line.empty() && *read == 0 && !reader.started();
      stream_.close();
      if (line.size() >= SMTP_MAX_LINE) co_return smtp_response_error("reply line too long");
      co_return SmtpError{SmtpErrorKind::network, std::nullopt, "connection closed by the server", std::nullopt};
    }
    switch (reader.add_line(line)) {
      // `continue` applies to the surrounding loop, so the next line is read into the same reader.
      case SmtpReplyReader::Step::more: continue;
      case SmtpReplyReader::Step::complete: co_return reader.take();
      case SmtpReplyReader::Step::malformed:
        broken_ = true;
        stream_.close();
        co_return smtp_response_error(reader.problem());
    }
  }
}

asio::awaitable<SmtpResult<SmtpReply>> SmtpConnection::command(std::string_view line, int expected_class) {
  if (broken_) co_return SmtpError{SmtpErrorKind::transport_closed, std::nullopt, std::nullopt, std::nullopt};
  // A line break inside a command would start a second command.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    // The explicit length 3 makes the NUL part of the searched set, as a plain literal would end
    // at it. Nothing has been written yet, so broken_ stays false and the connection can still be
    // used.
    co_return smtp_client_error("command contains a line break");
  }
  std::string bytes(line);
  bytes += "\r\n";
  auto written = co_await stream_.write_all(bytes, limits_.io);
  if (!written) {
    broken_ = true;
    co_return smtp_io_error(std::move(written).error());
  }
  auto reply = co_await read_reply();
  if (!reply) co_return std::move(reply).error();
  // Integer division leaves the first digit: 334 / 100 is 3. A reply of another class is an error
  // but does not break the connection, because it was read to its end and the exchange is still in
  // step.
  if (reply->code / 100 != expected_class) co_return reply_error(*reply);
  co_return std::move(reply).value();
}

asio::awaitable<SmtpResult<void>> SmtpConnection::ehlo() {
  const std::string line = "EHLO " + std::string(SMTP_CLIENT_NAME);
  auto reply = co_await command(line, 2);
  if (!reply) co_return std::move(reply).error();
  extensions_ = parse_ehlo(*reply);
  co_return SmtpResult<void>{};
}

// PLAIN comes first and needs a single command. LOGIN is used when PLAIN is not offered or a NUL
// rules it out, but not after the server has rejected PLAIN, since that error is returned at once.
asio::awaitable<SmtpResult<void>> SmtpConnection::authenticate(const SmtpTransport& transport) {
  const auto offered = auth_mechanisms(extensions_);
  const auto offers = [&offered](std::string_view name) {
    for (const auto& m : offered) {
      if (m == name) return true;
    }
    return false;
  };
  // A NUL inside the user name or password would shift PLAIN's fields.
  const bool plain_fits = !has_nul(transport.user) && !has_nul(transport.password);
  if (offers("PLAIN") && plain_fits) {
    std::string message;
    // The first field, the identity to act as, is left empty, so the message starts with a NUL.
    // User "a" with password "b" gives the four bytes 00 61 00 62.
    message += '\0';
    message += transport.user;
    message += '\0';
    message += transport.password;
    const std::string line = "AUTH PLAIN " + base64_encode(message);
    auto done = co_await command(line, 2);
    if (!done) co_return std::move(done).error();
    co_return SmtpResult<void>{};
  }
  if (offers("LOGIN")) {
    // LOGIN takes three steps: the command and the user name must each be answered with a 3xx
    // prompt, the password with a 2xx reply. The wording of the prompts is not looked at.
    auto asked_user = co_await command("AUTH LOGIN", 3);
    if (!asked_user) co_return std::move(asked_user).error();
    const std::string user = base64_encode(transport.user);
    auto asked_password = co_await command(user, 3);
    if (!asked_password) co_return std::move(asked_password).error();
    const std::string password = base64_encode(transport.password);
    auto done = co_await command(password, 2);
    if (!done) co_return std::move(done).error();
    co_return SmtpResult<void>{};
  }
  co_return smtp_client_error("No compatible authentication mechanism was found");
}

asio::awaitable<SmtpResult<SmtpReply>> SmtpConnection::noop() { co_return co_await command("NOOP", 2); }

// Recipients, addresses and size are checked before the first command, so a refusal at this stage
// leaves the connection as it was. The envelope, the message and the hooks are held by reference
// or view and must outlive the coroutine.
asio::awaitable<SmtpResult<void>> SmtpConnection::send(const SmtpEnvelope& envelope, std::string_view message,
                                                       const SmtpSendHooks& hooks) {
  if (envelope.to.empty()) co_return smtp_client_error("no recipient");
  // Checked here as well: only a plain mailbox may go between the brackets.
  std::vector<const std::string*> addresses{&envelope.from};
  for (const auto& to : envelope.to) addresses.push_back(&to);
  for (const std::string* address : addresses) {
    if (auto problem = envelope_address_problem(*address)) {
      SmtpError refused = smtp_client_error(*address + ": " + std::string(*problem));
      co_return refused;
    }
  }
  // Refused here rather than by the server after the whole message went out.
  if (auto most = announced_size_limit(extensions_); most && message.size() > *most) {
    // A message of exactly the announced size passes; with a limit of 1000, 1001 bytes are
    // refused. When no limit is known, the check is skipped.
    SmtpError refused{SmtpErrorKind::too_large, std::nullopt,
                      "the server takes at most " + std::to_string(*most) + " bytes", std::nullopt};
    co_return refused;
  }
  auto addressed = co_await send_envelope(envelope);
  if (!addressed) co_return std::move(addressed).error();
  co_return co_await send_data(message, hooks);
}

asio::awaitable<SmtpResult<void>> SmtpConnection::send_envelope(const SmtpEnvelope& envelope) {
  const std::string mail = "MAIL FROM:<" + envelope_mailbox(envelope.from) + ">";
  auto accepted_from = co_await command(mail, 2);
  if (!accepted_from) co_return std::move(accepted_from).error();
  // The first refused recipient ends the submission before DATA, so the message is not sent to
  // just some of the recipients.
  for (const auto& to : envelope.to) {
    const std::string line = "RCPT TO:<" + envelope_mailbox(to) + ">";
    auto accepted_to = co_await command(line, 2);
    if (!accepted_to) co_return std::move(accepted_to).error();
  }
  co_return SmtpResult<void>{};
}

asio::awaitable<SmtpResult<void>> SmtpConnection::send_data(std::string_view message, const SmtpSendHooks& hooks) {
  if (hooks.checkpoint) hooks.checkpoint("before-data");
  auto go_ahead = co_await command("DATA", 3);
  if (!go_ahead) co_return std::move(go_ahead).error();
  // `rest` below is a view into this string, which therefore has to live until the last piece is
  // written.
  const std::string data = frame_message_data(message);
  // The message goes in pieces, each with the write limit: a large message on
  // a slow link takes as long as the server keeps taking it, and a server
  // that stops taking it still fails the send within the limit. The last
  // line (".") is held back until the caller has noted that the message may
  // now reach the server.
  constexpr std::string_view FINAL_LINE = ".\r\n";
  // Relies on the framed data ending in the three bytes of FINAL_LINE, which are cut off here and
  // written separately.
  const std::string_view rest = std::string_view(data).substr(0, data.size() - FINAL_LINE.size());
  // substr shortens the last piece by itself: 150000 bytes go out as 65536, 65536 and 18928.
  for (std::size_t at = 0; at < rest.size(); at += DATA_PIECE) {
    auto written = co_await stream_.write_all(rest.substr(at, DATA_PIECE), limits_.io);
    if (!written) {
      broken_ = true;
      co_return smtp_io_error(std::move(written).error());
    }
  }
  if (hooks.checkpoint) hooks.checkpoint("during-data");
  if (hooks.before_final_line) {
    const bool go_on = co_await hooks.before_final_line();
    if (!go_on) {
      // The server is still waiting for message data, so no other command could follow on this
      // connection.
      broken_ = true;
      stream_.close();
      co_return smtp_client_error("the message was not sent");
    }
  }
  // Set before the write, because even a write that fails may have delivered the line. Setting it
  // afterwards would report such a message as certainly not sent.
  final_line_written_ = true;
  auto written = co_await stream_.write_all(FINAL_LINE, limits_.io);
  if (!written) {
    broken_ = true;
    co_return smtp_io_error(std::move(written).error());
  }
  if (hooks.checkpoint) hooks.checkpoint("after-final-line");
  auto reply = co_await read_reply(limits_.message_reply);
  if (!reply) co_return std::move(reply).error();
  if (reply->code / 100 != 2) co_return reply_error(*reply);
  // Called before QUIT, so trouble while closing cannot hide that the message was accepted.
  if (hooks.accepted) hooks.accepted();
  if (hooks.checkpoint) hooks.checkpoint("before-quit");
  co_return SmtpResult<void>{};
}

asio::awaitable<SmtpResult<void>> SmtpConnection::quit() {
  if (broken_) co_return SmtpError{SmtpErrorKind::transport_closed, std::nullopt, std::nullopt, std::nullopt};
  auto reply = co_await command("QUIT", 2);
  // The connection is finished whatever the server answered, and later calls get transport_closed.
  broken_ = true;
  stream_.close();
  if (!reply && !closed_before_reply_) co_return std::move(reply).error();
  co_return SmtpResult<void>{};
}

asio::awaitable<SmtpResult<void>> smtp_send_raw(const SmtpTransport& transport, const SmtpEnvelope& envelope,
                                                std::string message, const SmtpSendHooks& hooks,
                                                bool* final_line_written) {
  // Cleared first, so that a failure to connect or log in reports false.
  if (final_line_written) *final_line_written = false;
  auto opened = co_await SmtpConnection::open(transport);
  if (!opened) co_return std::move(opened).error();
  SmtpConnection connection = std::move(opened).value();
  auto sent = co_await connection.send(envelope, message, hooks);
  // Copied before the result is checked: after a failed send the caller needs it to know whether
  // the server may have the message.
  if (final_line_written) *final_line_written = connection.final_line_written();
  if (!sent) co_return std::move(sent).error();
  auto closed = co_await connection.quit();
  static_cast<void>(closed);
  co_return SmtpResult<void>{};
}

}  // namespace tw
