#pragma once
// One fetched message as the reader shows it; also the body cache file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/message.hpp"

namespace tw {

struct AttachmentInfo {
  // Position among all attachment parts of the message, from 0; embedded
  // inline images keep their number, so a list may have gaps.
  std::uint64_t index = 0;
  std::string filename;
  std::string contentType;
  std::uint64_t size = 0;
  // A data URL, for small images only.
  std::optional<std::string> preview;

  bool operator==(const AttachmentInfo&) const = default;
};

struct MessageDetail {
  std::string accountId;
  std::string folder;
  std::uint32_t uid = 0;
  std::string subject;
  std::optional<Address> from;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::vector<Address> bcc;
  std::vector<Address> replyTo;
  std::string date;
  std::optional<std::string> messageId;
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;
  std::optional<std::string> html;
  std::optional<std::string> text;
  bool hasRemoteContent = false;
  std::vector<AttachmentInfo> attachments;
  bool flagged = false;
  bool draft = false;

  bool operator==(const MessageDetail&) const = default;
};

}  // namespace tw
