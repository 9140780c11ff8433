#pragma once
// Where the content of an outgoing attachment comes from.

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// One attachment of a message stored on a server.
struct AttachmentSource {
  std::string accountId;
  std::string folder;
  std::uint32_t uid = 0;
  std::uint64_t index = 0;

  bool operator==(const AttachmentSource&) const = default;
};

// An attachment of a draft. Path and source are independent: the send flow
// decides what either, both or neither means.
struct OutgoingAttachment {
  std::string filename;
  std::uint64_t size = 0;
  std::optional<std::string> path;
  std::optional<AttachmentSource> source;

  bool operator==(const OutgoingAttachment&) const = default;
};

}  // namespace tw
