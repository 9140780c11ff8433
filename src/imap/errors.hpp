#pragma once
// The one place where IMAP failures become the error codes the interface
// knows: failures of the stream, and commands the server refused.

#include <string>
#include <variant>

#include "net/io_error.hpp"
#include "records/error.hpp"

namespace tw {

// Why a command did not succeed.
class ImapFailure {
 public:
  // The command's own tagged reply was not OK, or it came instead of the
  // continuation a literal waited for. `code` is the response code without
  // its brackets ("" when there is none), `text` the rest of the reply.
  struct Completion {
    std::string code;
    std::string text;
    bool operator==(const Completion&) const = default;
  };

  ImapFailure(Completion completion) : v_(std::move(completion)) {}
  // Writing or reading failed, or the connection was closed.
  ImapFailure(CommandError error) : v_(std::move(error)) {}

  const Completion* completion() const { return std::get_if<Completion>(&v_); }
  const CommandError* error() const { return std::get_if<CommandError>(&v_); }

  bool operator==(const ImapFailure&) const = default;

 private:
  std::variant<Completion, CommandError> v_;
};

// "tls" for the TLS client's failures, "timeout" for a time limit, else
// "unreachable"; the detail is the error's own text (none when it is empty,
// as for our own time limits).
CommandError command_error_from_io(const IoError& error);

// A refusal by the first word of its response code: LIMIT, TOOBIG and
// OVERQUOTA give "tooLarge", TRYCREATE and NONEXISTENT "noFolder",
// UNAVAILABLE "unreachable", anything else "unknown"; the detail is
// "[code] text", or the text alone without a code. An Error passes unchanged.
CommandError error_code_from_imap_response(const ImapFailure& failure);

}  // namespace tw
