#pragma once
// Reasons of failure and the error value every fallible operation returns.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/basic_result.hpp"

namespace tw {

// The declaration order is part of the contract: the interface and the data
// files know the codes by their JSON text, and code order is stable.
enum class ErrorCode : std::uint8_t {
  auth,
  unreachable,
  timeout,
  tls,
  smtpAuth,
  smtpRejected,
  tooLarge,
  noFolder,
  noAccount,
  storage,
  unknown,
};

inline constexpr std::size_t ERROR_CODE_COUNT = 11;

// The camelCase JSON text, e.g. "noFolder".
std::string_view error_code_json_text(ErrorCode code);
// The PascalCase display name, e.g. "NoFolder"; used only in diagnostic lines.
std::string_view format_error_code(ErrorCode code);
// Appends the JSON text as a JSON string, quotes included.
void serialize_error_code(std::string& out, ErrorCode code);

// What the window needs to tell the user a failure in their own language
// where the code alone says too little or the wrong thing, and the detail is
// the server's or the system's words. Set where the back end knows it; absent
// otherwise. The detail stays as it is for the diagnostic lines and callers.
enum class ErrorKind : std::uint8_t {
  imapExpectsTls,       // STARTTLS was chosen, the IMAP port answers in TLS from the start
  imapExpectsStarttls,  // TLS was chosen, the IMAP port greets in plain text
  smtpExpectsTls,
  smtpExpectsStarttls,
  addressRefused,  // an address the envelope cannot carry; detail: the address, ": ", why
  passwordStore,   // the credential store failed (not a file)
  diskFull,        // a file or folder could not be written: no space left
  fileGone,        // a file or folder is not there (any more)
  fileDenied,      // the system refused access to a file or folder
  fileUnreadable,  // a data file is there but does not read as what it should hold
  alreadyDone,     // an undo came after the operation had begun or ended
  // A send's last line went out and no reply to it came: the server may
  // have taken the message, so sending it again may deliver it twice.
  sendUnconfirmed,
  // Where a file should be there is a folder, a link that leads nowhere, or
  // a FIFO, socket or device.
  notAFile,
  fileTooLarge,  // a data file is larger than anything the program writes there
  // An attachment's file, named by the detail before its last ": ": no
  // regular file (a FIFO, device, socket, folder); no longer there; larger
  // than a message can carry; not readable (access refused, a failed read).
  attachmentNotAFile,
  attachmentGone,
  attachmentTooLarge,
  attachmentUnreadable,
  // The message with its attachments is larger than the program builds.
  messageTooLarge,
};

inline constexpr std::size_t ERROR_KIND_COUNT = 19;

// The camelCase JSON text, e.g. "passwordStore".
std::string_view error_kind_json_text(ErrorKind kind);
void serialize_error_kind(std::string& out, ErrorKind kind);

struct CommandError {
  ErrorCode code = ErrorCode::unknown;
  std::optional<std::string> detail;
  std::optional<ErrorKind> kind;

  bool operator==(const CommandError&) const = default;
};

CommandError command_error_new(ErrorCode code, std::string detail);
CommandError command_error_new(ErrorCode code, std::string detail, ErrorKind kind);
// "Storage: disk full (os error 28)", or only "NoAccount" without detail.
std::string format_command_error(const CommandError& error);

// How a test framework prints them (found by argument-dependent lookup), so a
// failed comparison reads "unreachable: connection closed", not the bytes.
void PrintTo(ErrorCode code, std::ostream* out);
void PrintTo(const CommandError& error, std::ostream* out);

enum class OpKind : std::uint8_t { send, bulk };

std::string_view format_op_kind(OpKind kind);
void serialize_op_kind(std::string& out, OpKind kind);

// The outcome of a fallible operation: a value or a CommandError.
template <typename T>
class [[nodiscard]] Result : public BasicResult<T, CommandError> {
 public:
  using BasicResult<T, CommandError>::BasicResult;

  CommandError& error() & { return this->stored_error(); }
  const CommandError& error() const& { return this->stored_error(); }
  CommandError&& error() && { return std::move(*this).stored_error(); }
};

struct Unit {
  bool operator==(const Unit&) const = default;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CommandError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  CommandError& error() & { return *error_; }
  const CommandError& error() const& { return *error_; }
  CommandError&& error() && { return std::move(*error_); }

 private:
  std::optional<CommandError> error_;
};

}  // namespace tw
