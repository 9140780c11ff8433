#pragma once
// Failures of the network stream, sorted into the kinds the protocol layers
// map to their error codes.

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace tw {

enum class IoErrorKind : std::uint8_t {
  tls,      // the TLS client: handshake, certificate, alert, protocol
  timeout,  // a time limit ran out (ours, with an empty text, or the system's)
  other,    // refused, reset, unreachable, name resolution, ...
};

// A security choice that does not fit the port: the connection learnt what
// the port expects instead, so the user can be told which choice to make.
enum class PortMismatch : std::uint8_t {
  none,
  expects_tls,       // STARTTLS was chosen; the port answers in TLS from the start
  expects_starttls,  // TLS was chosen; the port greets in plain text
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  // The platform's own text; empty when one of our time limits ran out.
  std::string text;
  PortMismatch mismatch = PortMismatch::none;

  bool operator==(const IoError&) const = default;
};

IoError io_error_from(const boost::system::error_code& ec);

// A time limit of ours ran out.
inline IoError deadline_expired() { return {IoErrorKind::timeout, ""}; }

template <typename T>
class [[nodiscard]] IoResult {
 public:
  IoResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  IoResult(IoError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const IoError& error() const& { return std::get<1>(state_); }
  IoError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, IoError> state_;
};

template <>
class [[nodiscard]] IoResult<void> {
 public:
  IoResult() = default;
  IoResult(IoError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const IoError& error() const& { return error_; }
  IoError&& error() && { return std::move(error_); }

 private:
  IoError error_;
  bool failed_ = false;
};

}  // namespace tw
