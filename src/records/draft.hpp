#pragma once
// A message being composed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/attachment.hpp"
#include "records/message.hpp"

namespace tw {

struct Draft {
  std::string id;
  std::string accountId;
  std::string from;
  // Entries are a bare address or a display name with the address in angle brackets.
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string html;
  std::optional<std::string> text;
  std::optional<std::string> inReplyTo;
  std::optional<std::vector<std::string>> references;
  std::optional<MessageRef> replyToRef;
  std::vector<OutgoingAttachment> attachments;
  std::optional<MessageRef> serverRef;
  // Unix milliseconds of the last local save.
  std::int64_t updatedAt = 0;

  bool operator==(const Draft&) const = default;
};

}  // namespace tw
