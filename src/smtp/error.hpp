#pragma once
// Failures of the SMTP client and the error codes they become.

#include <cstdint>
#include <optional>
#include <string>

#include "net/io_error.hpp"
#include "records/basic_result.hpp"
#include "records/error.hpp"

namespace tw {

enum class SmtpErrorKind : std::uint8_t {
  transient,         // a 4xx reply
  permanent,         // a 5xx reply
  response,          // a reply that could not be read, or one out of place
  client,            // the client refused to go on (no STARTTLS, no usable AUTH, ...)
  connection,        // the server could not be found
  network,           // the connection failed, was cut, or a time limit ran out
  tls,               // the TLS client failed (handshake, certificate)
  transport_closed,  // the connection had already been given up
  too_large,         // the message is larger than the SIZE the server announced
};

struct SmtpError {
  SmtpErrorKind kind = SmtpErrorKind::client;
  // The reply code, for the two reply kinds only.
  std::optional<int> code;
  // What caused it: the server's reply text, or the client's own text.
  std::optional<std::string> cause;
  // The stream failure underneath, for network and TLS errors.
  std::optional<IoError> io;

  bool operator==(const SmtpError&) const = default;
};

SmtpError smtp_client_error(std::string cause);
// The client would not go on without the protection it was set up for (a
// server that offers no STARTTLS): a security refusal like a failed handshake.
SmtpError smtp_tls_refusal(std::string cause);
SmtpError smtp_response_error(std::string cause);
// A stream failure: TLS errors as such, the rest as network errors.
SmtpError smtp_io_error(IoError error);

// "permanent error (535): 5.7.8 Authentication credentials invalid",
// "internal client error: STARTTLS is not supported on this server", ...
std::string smtp_error_text(const SmtpError& error);

// Rejections by reply code and text, then time limits, TLS and the client's
// own refusals; anything else is "unreachable". The detail is always the
// error's whole text.
CommandError classify_smtp_error(SmtpError error);

template <typename T>
class [[nodiscard]] SmtpResult : public BasicResult<T, SmtpError> {
 public:
  using BasicResult<T, SmtpError>::BasicResult;
  const SmtpError& error() const& { return this->stored_error(); }
  SmtpError&& error() && { return std::move(*this).stored_error(); }
};

template <>
class [[nodiscard]] SmtpResult<void> {
 public:
  SmtpResult() = default;
  SmtpResult(SmtpError error) : error_(std::move(error)) {}
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const SmtpError& error() const& { return *error_; }
  SmtpError&& error() && { return std::move(*error_); }

 private:
  std::optional<SmtpError> error_;
};

}  // namespace tw
