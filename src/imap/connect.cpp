#include "imap/connect.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "imap/text.hpp"
#include "net/server_name.hpp"

namespace tw {

namespace asio = boost::asio;

namespace {

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// AUTHENTICATE PLAIN with the initial response in the same line when the
// server offers it, else LOGIN with both values quoted or sent as literals.
// A NUL in the user name or password would shift the fields of the PLAIN
// message, so such credentials go through LOGIN's literals instead.
ImapCommand login_command(const ImapSession& session, const ImapLogin& login) {
  ImapCommand command;
  if (has_capability(session, "AUTH=PLAIN") && has_capability(session, "SASL-IR") && !has_nul(login.user) &&
      !has_nul(login.password)) {
    std::string message;
    message.reserve(login.user.size() + login.password.size() + 2);
    message += '\0';
    message += login.user;
    message += '\0';
    message += login.password;
    command.add("AUTHENTICATE PLAIN ").add(base64(message));
    return command;
  }
  command.add("LOGIN ");
  quote_string(command, login.user);
  command.add(" ");
  quote_string(command, login.password);
  return command;
}

// The handshake is a single await of the stream, so it gets one limit of its
// own: a server that stalls it must not hold connect_and_login for ever.
asio::awaitable<Result<void>> start_tls(NetStream& stream, const TlsClientConfig& config,
                                        const std::string& server_name, Clock::duration limit) {
  auto started = co_await with_deadline(limit, stream.start_tls(config, server_name));
  if (!started) {
    stream.close();
    co_return command_error_new(ErrorCode::timeout, "tls handshake timed out");
  }
  if (!*started) co_return command_error_from_io(started->error());
  co_return Result<void>{};
}

Result<void> greeting_outcome(const ImapResponse& greeting) {
  if (const auto* status = greeting.status()) {
    if (status->status == "OK") return Result<void>{};
    return command_error_new(ErrorCode::unreachable, printable_server_text(status->text));
  }
  return command_error_new(ErrorCode::unreachable, "unexpected greeting: " + debug_form(greeting));
}

// A greeting line is short; a longer one is no greeting.
constexpr std::size_t MAX_PLAIN_GREETING_BYTES = 64 * 1024;

// The greeting before STARTTLS. A port for implicit TLS waits in silence for
// the client's hello, which the probe of a silent server finds out. Should it
// answer with a TLS record (an alert) instead, the first byte, read on its
// own, is the record's content type (20 to 23) where a greeting has "*", and
// no line end follows; read as a line it would hold the login until its time
// limit. Either way the greeting's one read limit holds throughout.
asio::awaitable<Result<void>> read_plain_greeting(ImapSession& session, const TlsClientConfig& config,
                                                  const std::string& server_name, const ImapLimits& limits) {
  const auto deadline = Clock::now() + session.ioLimit;
  const auto left = [deadline] { return std::max(deadline - Clock::now(), Clock::duration::zero()); };
  auto tls_port = co_await silent_port_expects_tls(session.stream, config, server_name, deadline, limits.tls_probe);
  if (!tls_port) co_return command_error_from_io(tls_port.error());
  char first = 0;
  if (!*tls_port) {
    auto got = co_await session.stream.read_some(&first, 1, left());
    if (!got) co_return command_error_from_io(got.error());
    if (*got == 0) co_return command_error_new(ErrorCode::unreachable, "connection closed");
  }
  const auto type = static_cast<unsigned char>(first);
  if (*tls_port || (type >= 20 && type <= 23)) {
    session.stream.close();
    co_return command_error_from_io(tls_port_for_starttls());
  }
  auto line = std::make_shared<std::string>(1, first);
  auto read = co_await session.stream.read_line(*line, MAX_PLAIN_GREETING_BYTES, left());
  if (!read) co_return command_error_from_io(read.error());
  if (line->back() != '\n') {
    if (line->size() < MAX_PLAIN_GREETING_BYTES) co_return command_error_new(ErrorCode::unreachable, "connection closed");
    co_return command_error_new(ErrorCode::unreachable, "unexpected greeting");
  }
  if (auto greeting = parse_response(std::shared_ptr<const std::string>(std::move(line)))) {
    co_return greeting_outcome(*greeting);
  }
  // A line that is no response is passed over, as read_response does.
  co_return co_await read_greeting(session);
}

// STARTTLS on a plain session of its own, then the handshake over its
// stream; `stream` is TLS afterwards, with nothing of the plain exchange kept.
asio::awaitable<Result<void>> upgrade(NetStream& stream, const TlsClientConfig& config,
                                      const std::string& server_name, const ImapLimits& limits) {
  ImapSession plain = session_new(std::move(stream), limits.io);
  auto greeted = co_await read_plain_greeting(plain, config, server_name, limits);
  if (!greeted) co_return std::move(greeted).error();
  // Sent whether or not the greeting announced it: there is no plain mode.
  ImapCommand command{.parts = {}, .tail = "STARTTLS"};
  auto outcome = co_await run_command(plain, std::move(command));
  if (!outcome) {
    if (const auto* refused = outcome.failure().completion()) {
      co_return command_error_new(ErrorCode::tls, printable_server_text(refused->text));
    }
    co_return *outcome.failure().error();
  }
  // Bytes the server sent after its OK and before the handshake could be
  // taken for answers given under TLS.
  if (plain.stream.buffered() > 0) {
    co_return command_error_new(ErrorCode::tls, "unexpected data before TLS handshake");
  }
  stream = std::move(plain.stream);
  co_return co_await start_tls(stream, config, server_name, limits.handshake);
}

// The TCP connection to the trimmed host, secured by TLS at once or after
// STARTTLS.
asio::awaitable<Result<NetStream>> open_secured(const ImapLogin& login, const ImapLimits& limits) {
  const std::string host(trim_unicode_space(login.host));
  auto connected = co_await NetStream::connect(host, login.port, limits.connect);
  if (!connected) co_return command_error_from_io(connected.error());
  NetStream stream = std::move(connected).value();

  // Checked for both modes before any byte is exchanged.
  if (server_name_kind(host) == ServerNameKind::invalid) {
    co_return command_error_new(ErrorCode::tls, "invalid dns name");
  }
  auto config = tls_client_config();
  if (!config) co_return std::move(config).error();

  Result<void> secured;
  if (login.security == Security::tls) {
    secured = co_await start_tls(stream, *config, host, limits.handshake);
  } else {
    secured = co_await upgrade(stream, *config, host, limits);
  }
  if (!secured) co_return std::move(secured).error();
  co_return std::move(stream);
}

asio::awaitable<Result<void>> log_in(ImapSession& session, const ImapLogin& login) {
  auto capabilities = co_await fetch_capabilities(session);
  if (!capabilities) co_return std::move(capabilities).error();

  ImapCommand command = login_command(session, login);
  auto outcome = co_await run_command(session, std::move(command));
  if (!outcome) {
    const auto* refused = outcome.failure().completion();
    if (refused == nullptr) co_return *outcome.failure().error();
    const bool unavailable = ascii_upper(refused->code).starts_with("UNAVAILABLE");
    co_return command_error_new(unavailable ? ErrorCode::unreachable : ErrorCode::auth, printable_server_text(refused->text));
  }

  co_return co_await fetch_capabilities(session);
}

}  // namespace

Result<TlsClientConfig> tls_client_config() {
  static std::mutex mutex;
  static std::optional<TlsClientConfig> shared;
  std::lock_guard lock(mutex);
  if (!shared) {
    auto made = make_tls_client_config();
    if (!made) return command_error_from_io(made.error());
    shared = std::move(made).value();
  }
  return *shared;
}

asio::awaitable<Result<void>> read_greeting(ImapSession& session) {
  auto greeting = co_await read_response(session, session.ioLimit);
  if (!greeting) co_return std::move(greeting).error();
  co_return greeting_outcome(*greeting);
}

asio::awaitable<Result<void>> fetch_capabilities(ImapSession& session) {
  ImapCommand command{.parts = {}, .tail = "CAPABILITY"};
  auto outcome = co_await run_command(session, std::move(command));
  if (!outcome) co_return error_code_from_imap_response(outcome.failure());
  std::set<std::string, std::less<>> announced;
  for (const auto& response : outcome.value().responses) {
    const auto* data = response.data();
    if (data == nullptr || data->name != "CAPABILITY") continue;
    for (const auto& value : data->vals) {
      if (const auto* atom = value.atom()) announced.insert(ascii_upper(*atom));
      if (const auto* str = value.str()) announced.insert(ascii_upper(text_from_bytes(*str)));
    }
  }
  session.capabilities = std::move(announced);
  co_return Result<void>{};
}

asio::awaitable<Result<ImapSession>> connect_and_login(ImapLogin login, ImapLimits limits) {
  auto secured = co_await open_secured(login, limits);
  if (!secured) co_return std::move(secured).error();
  ImapSession session = session_new(std::move(secured).value(), limits.io);
  session.commandLimit = limits.command;
  // After STARTTLS the greeting has been read already, in plain text.
  if (login.security == Security::tls) {
    auto greeted = co_await read_greeting(session);
    if (!greeted) co_return std::move(greeted).error();
  }
  auto logged_in = co_await log_in(session, login);
  if (!logged_in) co_return std::move(logged_in).error();
  co_return std::move(session);
}

asio::awaitable<Result<ImapSession>> connect_with_timeout(ImapLogin login, ImapLimits limits) {
  auto attempt = connect_and_login(std::move(login), limits);
  auto outcome = co_await with_deadline(limits.login, std::move(attempt));
  if (!outcome) co_return CommandError{ErrorCode::timeout, std::nullopt};
  co_return std::move(*outcome);
}

}  // namespace tw
