#pragma once
// Payloads of the events to the web interface and the replies of send, bulk
// and undo. These records are only ever written.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/attachment.hpp"
#include "records/draft.hpp"
#include "records/error.hpp"
#include "records/message.hpp"
#include "records/record.hpp"

namespace tw {

namespace mail_event {
// The folder's content may have changed.
struct FolderChanged {
  std::string accountId;
  std::string folder;
  bool operator==(const FolderChanged&) const = default;
};
// New messages arrived in the folder.
struct NewMail {
  std::string accountId;
  std::string folder;
  bool operator==(const NewMail&) const = default;
};
// Show this message (a click on a new-mail notification).
struct OpenMessage {
  MessageRef ref;
  bool operator==(const OpenMessage&) const = default;
};
// Why a sent message has no copy in the Sent folder.
struct SentCopyFailure {
  ErrorCode error = ErrorCode::unknown;
  std::optional<std::string> detail;
  std::optional<ErrorKind> kind;
  bool operator==(const SentCopyFailure&) const = default;
};
// A deferred operation has ended; `error` is present exactly when !ok, and
// `detail` with it when the failure has one, so that the window can say why
// (a file that is gone, an address the envelope cannot carry) instead of the
// code's general text; `errorKind` with it when the back end knows what sort
// of failure it was (the key "kind" names the operation). `sentCopy` is present when a send went out but its
// copy could not be stored in Sent. `unconfirmed` is present (true) when a
// bulk action's connection broke while it moved or deleted and the server
// could not be reached again to tell what it did: with ok, nothing is known
// to have failed, and the move is on record and finished when the server is
// reachable; without ok, nothing will finish it, and it may not have
// happened.
struct OpDone {
  std::string opId;
  OpKind kind = OpKind::send;
  bool ok = false;
  std::optional<ErrorCode> error;
  std::optional<SentCopyFailure> sentCopy;
  std::optional<std::string> detail;
  std::optional<bool> unconfirmed;
  std::optional<ErrorKind> errorKind;
  bool operator==(const OpDone&) const = default;
};
// Run an interface command, e.g. "compose" from the tray menu.
struct Command {
  std::string command;
  bool operator==(const Command&) const = default;
};
// A file the user picked or dropped cannot be attached: why, naming it
// (the detail and kind of its failure).
struct AttachmentRefused {
  ErrorCode error = ErrorCode::storage;
  std::optional<std::string> detail;
  std::optional<ErrorKind> errorKind;
  bool operator==(const AttachmentRefused&) const = default;
};
}  // namespace mail_event

// The payload of "mail-event"; alternatives in the kinds' declaration order.
using MailEvent = std::variant<mail_event::FolderChanged, mail_event::NewMail, mail_event::OpenMessage,
                               mail_event::OpDone, mail_event::Command, mail_event::AttachmentRefused>;

// The payload of "file-drop". `phase` is "enter", "drop" or "leave"; `files`
// is filled only on "drop".
struct FileDropEvent {
  std::string phase;
  std::vector<OutgoingAttachment> files;
  bool operator==(const FileDropEvent&) const = default;
};

// The reply of mail_send and mail_bulk. An action applied at once has an
// empty opId and a delay of 0.
struct OpHandle {
  std::string opId;
  std::uint64_t delayMs = 0;
  bool operator==(const OpHandle&) const = default;
};

// The reply of mail_undo: the draft of a cancelled send, else nothing.
struct UndoResult {
  std::optional<Draft> draft;
  bool operator==(const UndoResult&) const = default;
};

void serialize_mail_event(std::string& out, const MailEvent& event);
void serialize_file_drop_event(std::string& out, const FileDropEvent& event);
void serialize_op_handle(std::string& out, const OpHandle& handle);
void serialize_undo_result(std::string& out, const UndoResult& result);

}  // namespace tw

namespace tw::json {

// Written only: "type" first, then the keys of the kind.
template <>
struct JsonCodec<MailEvent> {
  static void write(std::string& out, const MailEvent& event);
};

template <>
struct JsonCodec<ErrorCode> {
  static void write(std::string& out, ErrorCode code) { serialize_error_code(out, code); }
};

template <>
struct JsonCodec<ErrorKind> {
  static void write(std::string& out, ErrorKind kind) { serialize_error_kind(out, kind); }
};

template <>
struct JsonCodec<OpKind> {
  static void write(std::string& out, OpKind kind) { serialize_op_kind(out, kind); }
};

template <>
struct Record<FileDropEvent> {
  static constexpr std::string_view expecting = "struct FileDropEvent";
  static constexpr auto fields = std::tuple{
      required("phase", &FileDropEvent::phase),
      required("files", &FileDropEvent::files),
  };
};

template <>
struct Record<OpHandle> {
  static constexpr std::string_view expecting = "struct OpHandle";
  static constexpr auto fields = std::tuple{
      required("opId", &OpHandle::opId),
      required("delayMs", &OpHandle::delayMs),
  };
};

template <>
struct Record<UndoResult> {
  static constexpr std::string_view expecting = "struct UndoResult";
  static constexpr auto fields = std::tuple{optional("draft", &UndoResult::draft)};
};

}  // namespace tw::json
