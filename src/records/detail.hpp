/*
 * Holds the message record with its nested attachment list, and the tables that tie each JSON key
 * to a struct member. Writing and parsing both go through these tables, so one table serves the
 * two directions. A new member therefore has to be added in two places, the struct and its Record.
 */
#pragma once
// One fetched message as the reader shows it; also the body cache file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/message.hpp"
#include "records/record.hpp"

namespace tw {

struct AttachmentInfo {
  // Position among all attachment parts of the message, from 0; embedded
  // inline images keep their number, so a list may have gaps.
  std::uint64_t index = 0;
  // The two strings and the size are plain required members, so unknown values have no separate
  // absent state here.
  std::string filename;
  std::string contentType;
  std::uint64_t size = 0;
  // A data URL, for small images only.
  std::optional<std::string> preview;

  // Compares every member, the preview text included, so two attachments that differ only in their
  // preview are unequal.
  bool operator==(const AttachmentInfo&) const = default;
};

struct MessageDetail {
  std::string accountId;
  std::string folder;
  std::uint32_t uid = 0;
  std::string subject;
  // A single sender that may be absent, unlike the recipient lists below, where having no one is
  // an empty vector.
  std::optional<Address> from;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::vector<Address> bcc;
  std::vector<Address> replyTo;
  std::string date;
  // Kept optional so that an absent id stays distinct from an empty one.
  std::optional<std::string> messageId;
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;
  // The two bodies are independent: either, both or neither may be set, and the type enforces no
  // choice between them.
  std::optional<std::string> html;
  std::optional<std::string> text;
  bool hasRemoteContent = false;
  std::vector<AttachmentInfo> attachments;
  bool flagged = false;
  bool draft = false;

  bool operator==(const MessageDetail&) const = default;
};

void serialize_message_detail(std::string& out, const MessageDetail& detail);
// The whole text of a body cache file.
json::JsonResult<MessageDetail> parse_message_detail(std::string_view bytes);

}  // namespace tw

namespace tw::json {

template <>
struct Record<AttachmentInfo> {
  static constexpr std::string_view expecting = "struct AttachmentInfo";
  // Index and size have the same C++ type, but only index names UsizeCodec; size uses the codec
  // chosen by its type, so the two entries are not interchangeable.
  static constexpr auto fields = std::tuple{
      required<UsizeCodec>("index", &AttachmentInfo::index),
      required("filename", &AttachmentInfo::filename),
      required("contentType", &AttachmentInfo::contentType),
      required("size", &AttachmentInfo::size),
      optional("preview", &AttachmentInfo::preview),
  };
};

template <>
struct Record<MessageDetail> {
  static constexpr std::string_view expecting = "struct MessageDetail";
  // Entries marked optional are exactly the std::optional members; lists and flags are required.
  // Files already cached were written with these keys, so renaming a key affects reading them
  // back.
  static constexpr auto fields = std::tuple{
      required("accountId", &MessageDetail::accountId),
      required("folder", &MessageDetail::folder),
      required("uid", &MessageDetail::uid),
      required("subject", &MessageDetail::subject),
      optional("from", &MessageDetail::from),
      required("to", &MessageDetail::to),
      required("cc", &MessageDetail::cc),
      required("bcc", &MessageDetail::bcc),
      required("replyTo", &MessageDetail::replyTo),
      required("date", &MessageDetail::date),
      optional("messageId", &MessageDetail::messageId),
      optional("inReplyTo", &MessageDetail::inReplyTo),
      required("references", &MessageDetail::references),
      optional("html", &MessageDetail::html),
      optional("text", &MessageDetail::text),
      required("hasRemoteContent", &MessageDetail::hasRemoteContent),
      required("attachments", &MessageDetail::attachments),
      required("flagged", &MessageDetail::flagged),
      required("draft", &MessageDetail::draft),
  };
};

}  // namespace tw::json
