#pragma once
// A message being composed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/attachment.hpp"
#include "records/message.hpp"
#include "records/record.hpp"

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

void serialize_draft(std::string& out, const Draft& draft);
// The whole text of one local draft file.
json::JsonResult<Draft> parse_draft(std::string_view bytes);

}  // namespace tw

namespace tw::json {

template <>
struct Record<Draft> {
  static constexpr std::string_view expecting = "struct Draft";
  static constexpr auto fields = std::tuple{
      required("id", &Draft::id),
      required("accountId", &Draft::accountId),
      defaulted("from", &Draft::from),
      defaulted("to", &Draft::to),
      defaulted("cc", &Draft::cc),
      defaulted("bcc", &Draft::bcc),
      defaulted("subject", &Draft::subject),
      defaulted("html", &Draft::html),
      optional_defaulted("text", &Draft::text),
      optional_defaulted("inReplyTo", &Draft::inReplyTo),
      optional_defaulted("references", &Draft::references),
      optional_defaulted("replyToRef", &Draft::replyToRef),
      defaulted("attachments", &Draft::attachments),
      optional_defaulted("serverRef", &Draft::serverRef),
      defaulted("updatedAt", &Draft::updatedAt),
  };
};

}  // namespace tw::json
