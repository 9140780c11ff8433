/*
 * Turns error codes, error kinds and operation kinds into text, and builds the error values that
 * carry them. Codes and kinds are looked up in two constant tables by their enum value, so table
 * order and enum order must agree. The JSON writers, the diagnostic formatter and the test
 * printers all draw on these lookups.
 */
#include "records/error.hpp"

#include <array>
#include <ostream>

namespace tw {
namespace {

// Both views point at string literals, so what the lookups return stays valid for the whole run.
struct CodeNames {
  std::string_view json;
  std::string_view display;
};

// One row per ErrorCode in declaration order: noFolder has value 7 and finds row 7. A surplus row
// does not compile, but a missing one leaves an empty last entry without any error.
constexpr std::array<CodeNames, ERROR_CODE_COUNT> CODE_NAMES{{
    {"auth", "Auth"},
    {"unreachable", "Unreachable"},
    {"timeout", "Timeout"},
    {"tls", "Tls"},
    {"smtpAuth", "SmtpAuth"},
    {"smtpRejected", "SmtpRejected"},
    {"tooLarge", "TooLarge"},
    {"noFolder", "NoFolder"},
    {"noAccount", "NoAccount"},
    {"storage", "Storage"},
    {"unknown", "Unknown"},
}};

// Indexed by ErrorKind in the same way, so a kind inserted in the middle of the enum needs its
// name at the same position here.
constexpr std::array<std::string_view, ERROR_KIND_COUNT> KIND_NAMES{{
    "imapExpectsTls",
    "imapExpectsStarttls",
    "smtpExpectsTls",
    "smtpExpectsStarttls",
    "addressRefused",
    "passwordStore",
    "diskFull",
    "fileGone",
    "fileDenied",
    "fileUnreadable",
    "alreadyDone",
    "sendUnconfirmed",
    "notAFile",
    "fileTooLarge",
    "attachmentNotAFile",
    "attachmentGone",
    "attachmentTooLarge",
    "attachmentUnreadable",
    "messageTooLarge",
}};

// The index is not range-checked; the code must be one of the declared enumerators.
const CodeNames& names_of(ErrorCode code) { return CODE_NAMES[static_cast<std::size_t>(code)]; }

// Adds quotes but escapes nothing, which is enough for the plain letter names passed here. Free
// text such as an error's detail must not go through it.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

std::string_view error_code_json_text(ErrorCode code) { return names_of(code).json; }

std::string_view format_error_code(ErrorCode code) { return names_of(code).display; }

void serialize_error_code(std::string& out, ErrorCode code) { append_json_string(out, error_code_json_text(code)); }

std::string_view error_kind_json_text(ErrorKind kind) { return KIND_NAMES[static_cast<std::size_t>(kind)]; }

void serialize_error_kind(std::string& out, ErrorKind kind) { append_json_string(out, error_kind_json_text(kind)); }

// The detail is always set by this call, even when the string is empty; an empty one still makes
// format_command_error print "Storage: " with its colon.
CommandError command_error_new(ErrorCode code, std::string detail) {
  return CommandError{code, std::move(detail), std::nullopt};
}

CommandError command_error_new(ErrorCode code, std::string detail, ErrorKind kind) {
  return CommandError{code, std::move(detail), kind};
}

std::string format_command_error(const CommandError& error) {
  std::string text(format_error_code(error.code));
  if (error.detail) {
    text += ": ";
    text += *error.detail;
  }
  return text;
}

// Anything other than send reads as bulk, so a third kind would need its own case here and in
// serialize_op_kind.
std::string_view format_op_kind(OpKind kind) { return kind == OpKind::send ? "Send" : "Bulk"; }

void serialize_op_kind(std::string& out, OpKind kind) { append_json_string(out, kind == OpKind::send ? "send" : "bulk"); }

void PrintTo(ErrorCode code, std::ostream* out) { *out << error_code_json_text(code); }

// Uses the JSON names, unlike format_command_error, and adds the kind: a storage error with detail
// "no space" and kind diskFull prints "storage: no space (diskFull)".
void PrintTo(const CommandError& error, std::ostream* out) {
  *out << error_code_json_text(error.code);
  if (error.detail) *out << ": " << *error.detail;
  if (error.kind) *out << " (" << error_kind_json_text(*error.kind) << ")";
}

}  // namespace tw
