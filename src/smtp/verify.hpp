#pragma once
// Proving that newly entered credentials work against both servers of an
// account before it is stored.

#include <boost/asio/awaitable.hpp>

#include "imap/connect.hpp"
#include "records/account.hpp"
#include "records/error.hpp"
#include "smtp/client.hpp"

namespace tw {

// Limits of the two throw-away sessions; shorter only in tests.
struct VerifyLimits {
  ImapLimits imap;
  SmtpLimits smtp;
};

// IMAP login (within 30 s) and logout, then SMTP connect, AUTH, NOOP and
// QUIT, with the trimmed e-mail address as the user name on both. Neither
// session is kept; nothing is stored. A NOOP answered with anything but 250
// counts as "unreachable" without detail.
boost::asio::awaitable<Result<void>> verify_account(AccountInput input, VerifyLimits limits = {});

}  // namespace tw
