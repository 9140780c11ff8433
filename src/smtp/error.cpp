/*
 * Builds the SMTP client's errors, words them and maps them to the application's error codes. The
 * small constructors fill an SmtpError, smtp_error_text turns it into one line, and
 * classify_smtp_error uses both that line and the fields to pick a code. The underlying IoError
 * travels along, because timeouts and port mismatches are recognised from it.
 */
#include "smtp/error.hpp"

#include <utility>

namespace tw {

namespace {

std::string_view kind_text(SmtpErrorKind kind) {
  switch (kind) {
    case SmtpErrorKind::transient: return "transient error";
    case SmtpErrorKind::permanent: return "permanent error";
    case SmtpErrorKind::response: return "response error";
    case SmtpErrorKind::client: return "internal client error";
    case SmtpErrorKind::connection: return "Connection error";
    case SmtpErrorKind::network: return "network error";
    case SmtpErrorKind::tls: return "tls error";
    case SmtpErrorKind::transport_closed: return "transport has been shut down";
    case SmtpErrorKind::too_large: return "message too large";
  }
  return "internal client error";
}

// Changes A to Z only, independent of the locale; other bytes stay as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

SmtpError smtp_client_error(std::string cause) {
  return {SmtpErrorKind::client, std::nullopt, std::move(cause), std::nullopt};
}

SmtpError smtp_tls_refusal(std::string cause) {
  return {SmtpErrorKind::tls, std::nullopt, std::move(cause), std::nullopt};
}

SmtpError smtp_response_error(std::string cause) {
  return {SmtpErrorKind::response, std::nullopt, std::move(cause), std::nullopt};
}

SmtpError smtp_io_error(IoError error) {
  const SmtpErrorKind kind = error.kind == IoErrorKind::tls ? SmtpErrorKind::tls : SmtpErrorKind::network;
  // Our own time limits carry no text of their own.
  std::string cause = error.text.empty() && error.kind == IoErrorKind::timeout ? "timed out" : error.text;
  // `cause` was copied from error.text above, so error can be moved now.
  return {kind, std::nullopt, std::move(cause), std::move(error)};
}

std::string smtp_error_text(const SmtpError& error) {
  std::string out(kind_text(error.kind));
  if (error.code && (error.kind == SmtpErrorKind::transient || error.kind == SmtpErrorKind::permanent)) {
    out += " (" + std::to_string(*error.code) + ")";
  }
  if (error.cause) out += ": " + *error.cause;
  return out;
}

// The first matching branch wins, so the order of the tests is part of the result. Errors without
// a reply code that match none, such as a lost connection, stay unreachable.
CommandError classify_smtp_error(SmtpError error) {
  std::string text = smtp_error_text(error);
  const std::string lower = ascii_lower(text);
  const bool reply = error.kind == SmtpErrorKind::transient || error.kind == SmtpErrorKind::permanent;
  const std::optional<int> code = reply ? error.code : std::nullopt;
  const auto mentions = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };

  ErrorCode result = ErrorCode::unreachable;
  if (code) {
    const int c = *code;
    // Single codes are tested before the ranges that contain them: 535 counts as a failed login,
    // while 550 goes on to the tests below.
    if (c == 530 || c == 534 || c == 535 || c == 538) {
      result = ErrorCode::smtpAuth;
    } else if (c == 552) {
      result = ErrorCode::tooLarge;
    } else if (c == 454) {
      // Taken out of the 4xx range, where 451, for example, becomes smtpRejected.
      result = ErrorCode::smtpAuth;
    } else if (c >= 500 && c <= 599 && (mentions("size") || mentions("too big") || mentions("too large"))) {
      // Here the reply's wording decides: "550 message too big" gives tooLarge. The words are not
      // looked for in 4xx replies.
      result = ErrorCode::tooLarge;
    } else if ((c >= 500 && c <= 599) || (c >= 400 && c <= 499)) {
      result = ErrorCode::smtpRejected;
    }
  } else if (error.kind == SmtpErrorKind::too_large) {
    result = ErrorCode::tooLarge;
  } else if (error.io && error.io->kind == IoErrorKind::timeout) {
    result = ErrorCode::timeout;
  } else if (error.kind == SmtpErrorKind::tls || mentions("certificate")) {
    // The word "certificate" is enough for an error of another kind, as long as it has no reply
    // code.
    result = ErrorCode::tls;
  } else if (error.kind == SmtpErrorKind::client) {
    result = ErrorCode::unknown;
  }
  CommandError classified{result, std::move(text), std::nullopt};
  // A port mismatch sets the kind and leaves the code chosen above unchanged.
  if (error.io && error.io->mismatch == PortMismatch::expects_tls) classified.kind = ErrorKind::smtpExpectsTls;
  if (error.io && error.io->mismatch == PortMismatch::expects_starttls) classified.kind = ErrorKind::smtpExpectsStarttls;
  return classified;
}

}  // namespace tw
