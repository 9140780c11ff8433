/*
 * Turns stream errors and refused commands into CommandError values with the accompanying text as
 * detail, falling back to a general code when nothing more specific matches.
 */
#include "imap/errors.hpp"

#include <optional>

#include "imap/parse.hpp"
#include "imap/text.hpp"

namespace tw {

CommandError command_error_from_io(const IoError& error) {
  ErrorCode code = ErrorCode::unreachable;
  if (error.kind == IoErrorKind::tls) code = ErrorCode::tls;
  if (error.kind == IoErrorKind::timeout) code = ErrorCode::timeout;
  // Independent of the code: a port mismatch adds its kind whichever code was chosen above.
  std::optional<ErrorKind> kind;
  if (error.mismatch == PortMismatch::expects_tls) kind = ErrorKind::imapExpectsTls;
  if (error.mismatch == PortMismatch::expects_starttls) kind = ErrorKind::imapExpectsStarttls;
  if (error.text.empty()) return CommandError{code, std::nullopt, kind};
  return CommandError{code, error.text, kind};
}

CommandError error_code_from_imap_response(const ImapFailure& failure) {
  if (const auto* error = failure.error()) return *error;
  // Not null here, since the failure holds either an error or a completion.
  const auto& completion = *failure.completion();
  const std::string_view code = completion.code;
  // Without a space, find gives npos and substr keeps the whole code; `limit x` yields LIMIT, so
  // neither case nor arguments affect the mapping.
  const std::string word = ascii_upper(code.substr(0, code.find(' ')));
  ErrorCode mapped = ErrorCode::unknown;
  if (word == "LIMIT" || word == "TOOBIG" || word == "OVERQUOTA") {
    mapped = ErrorCode::tooLarge;
  } else if (word == "TRYCREATE" || word == "NONEXISTENT") {
    mapped = ErrorCode::noFolder;
  } else if (word == "UNAVAILABLE") {
    mapped = ErrorCode::unreachable;
  }
  const std::string text = printable_server_text(completion.text);
  if (code.empty()) return command_error_new(mapped, text);
  return command_error_new(mapped, "[" + printable_server_text(completion.code) + "] " + text);
}

}  // namespace tw
