/*
 * Writes the event payloads and operation replies as JSON. For a mail event, the variant's active
 * alternative supplies both the "type" tag, through its index, and the remaining keys, through the
 * Record table of its struct. The variant's alternatives, the tag enum and the tag names must
 * therefore keep one common order. The other payloads go straight to the generic writer with the
 * tables from the header.
 */
#include "records/events.hpp"

namespace tw {
namespace {

// The tags in the order of MailEvent's alternatives, so that a variant's
// index is its tag.
enum class MailEventType : std::uint8_t {
  folderChanged,
  newMail,
  openMessage,
  opDone,
  command,
  attachmentRefused,
};

}  // namespace
}  // namespace tw

namespace tw::json {

// The names stand in enumerator order, and the array size is fixed at 6. A new event kind needs an
// entry here, in the enum and in the variant, all at the same position.
template <>
struct Enum<MailEventType> {
  static constexpr std::array<std::string_view, 6> names{"folderChanged", "newMail", "openMessage", "opDone",
                                                         "command", "attachmentRefused"};
};

// This table and those below must come before the write function, because a specialization has to
// be declared before its first use would instantiate the template.
template <>
struct Record<mail_event::FolderChanged> {
  static constexpr std::string_view expecting = "struct variant MailEvent::FolderChanged";
  static constexpr auto fields = std::tuple{
      required("accountId", &mail_event::FolderChanged::accountId),
      required("folder", &mail_event::FolderChanged::folder),
  };
};

// Has the same keys as FolderChanged; only the "type" tag tells the two apart in the output.
template <>
struct Record<mail_event::NewMail> {
  static constexpr std::string_view expecting = "struct variant MailEvent::NewMail";
  static constexpr auto fields = std::tuple{
      required("accountId", &mail_event::NewMail::accountId),
      required("folder", &mail_event::NewMail::folder),
  };
};

template <>
struct Record<mail_event::OpenMessage> {
  static constexpr std::string_view expecting = "struct variant MailEvent::OpenMessage";
  static constexpr auto fields = std::tuple{required("ref", &mail_event::OpenMessage::ref)};
};

// Not an event of its own: it is nested under OpDone's "sentCopy" key. Its "kind" is the sort of
// failure, whereas OpDone's "kind" is the operation.
template <>
struct Record<mail_event::SentCopyFailure> {
  static constexpr std::string_view expecting = "struct SentCopyFailure";
  static constexpr auto fields = std::tuple{
      required("error", &mail_event::SentCopyFailure::error),
      optional("detail", &mail_event::SentCopyFailure::detail),
      optional("kind", &mail_event::SentCopyFailure::kind),
  };
};

template <>
struct Record<mail_event::OpDone> {
  static constexpr std::string_view expecting = "struct variant MailEvent::OpDone";
  // Each entry names its member by pointer, so this order need not match the struct's, and it does
  // not: "detail" comes before "sentCopy" here but after it in OpDone. The failure sort is keyed
  // "errorKind" because "kind" is already taken.
  static constexpr auto fields = std::tuple{
      required("opId", &mail_event::OpDone::opId),
      required("kind", &mail_event::OpDone::kind),
      required("ok", &mail_event::OpDone::ok),
      optional("error", &mail_event::OpDone::error),
      optional("detail", &mail_event::OpDone::detail),
      optional("errorKind", &mail_event::OpDone::errorKind),
      optional("sentCopy", &mail_event::OpDone::sentCopy),
      optional("unconfirmed", &mail_event::OpDone::unconfirmed),
  };
};

template <>
struct Record<mail_event::Command> {
  static constexpr std::string_view expecting = "struct variant MailEvent::Command";
  static constexpr auto fields = std::tuple{required("command", &mail_event::Command::command)};
};

template <>
struct Record<mail_event::AttachmentRefused> {
  static constexpr std::string_view expecting = "struct variant MailEvent::AttachmentRefused";
  static constexpr auto fields = std::tuple{
      required("error", &mail_event::AttachmentRefused::error),
      optional("detail", &mail_event::AttachmentRefused::detail),
      optional("errorKind", &mail_event::AttachmentRefused::errorKind),
  };
};

// The visitor is instantiated once per alternative, which lets fields_of pick the right table at
// compile time. A variant left valueless by an exception makes std::visit throw before anything is
// appended to out.
void JsonCodec<MailEvent>::write(std::string& out, const MailEvent& event) {
  std::visit(
      [&](const auto& kind) {
        ObjectWriter writer(out);
        // The cast holds only while the enum mirrors the variant: an OpDone event has index 3,
        // which is MailEventType::opDone and is written as "opDone".
        writer.field("type", static_cast<MailEventType>(event.index()));
        // The alternative's keys join the same object as "type" rather than a nested one, so no
        // event struct may use "type" as a key.
        writer.fields_of(kind);
        writer.close();
      },
      event);
}

}  // namespace tw::json

namespace tw {

// Reaches the JsonCodec<MailEvent> specialization above, since a variant has no Record table.
void serialize_mail_event(std::string& out, const MailEvent& event) { json::write(out, event); }

void serialize_file_drop_event(std::string& out, const FileDropEvent& event) { json::write(out, event); }

void serialize_op_handle(std::string& out, const OpHandle& handle) { json::write(out, handle); }

void serialize_undo_result(std::string& out, const UndoResult& result) { json::write(out, result); }

}  // namespace tw
