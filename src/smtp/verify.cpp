/*
 * Tries the servers one after the other, so SMTP is contacted only once the IMAP login has worked,
 * and the first failure ends the check. What logging out of IMAP returns is not looked at.
 */
#include "smtp/verify.hpp"

#include <utility>

#include "imap/mailbox.hpp"
#include "imap/text.hpp"

namespace tw {

namespace asio = boost::asio;

asio::awaitable<Result<void>> verify_account(AccountInput input, VerifyLimits limits) {
  const std::string user(trim_unicode_space(input.email));

  ImapLogin login{input.server.imapHost, input.server.imapPort, input.server.imapSecurity, user, input.password};
  auto session = co_await connect_with_timeout(std::move(login), limits.imap);
  if (!session) co_return std::move(session).error();
  co_await logout(std::move(session).value());

  auto transport = smtp_transport(input.server, user, input.password);
  if (!transport) co_return std::move(transport).error();
  transport->limits = limits.smtp;

  auto opened = co_await SmtpConnection::open(*transport);
  if (!opened) co_return classify_smtp_error(std::move(opened).error());
  SmtpConnection connection = std::move(opened).value();

  // The verdict waits in `working` until QUIT is through; a QUIT that fails is reported in its
  // place. A connection already broken gets no QUIT.
  auto noop = co_await connection.noop();
  const bool working = noop.ok() && noop->code == 250;
  if (!connection.broken()) {
    auto quit = co_await connection.quit();
    if (!quit) co_return classify_smtp_error(std::move(quit).error());
  }
  if (!working) co_return CommandError{ErrorCode::unreachable, std::nullopt};
  co_return Result<void>{};
}

}  // namespace tw
