#pragma once
// Where the content of an outgoing attachment comes from.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.hpp"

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

void serialize_outgoing_attachment(std::string& out, const OutgoingAttachment& attachment);

}  // namespace tw

namespace tw::json {

template <>
struct Record<AttachmentSource> {
  static constexpr std::string_view expecting = "struct AttachmentSource";
  static constexpr auto fields = std::tuple{
      required("accountId", &AttachmentSource::accountId),
      required("folder", &AttachmentSource::folder),
      required("uid", &AttachmentSource::uid),
      required<UsizeCodec>("index", &AttachmentSource::index),
  };
};

template <>
struct Record<OutgoingAttachment> {
  static constexpr std::string_view expecting = "struct OutgoingAttachment";
  static constexpr auto fields = std::tuple{
      required("filename", &OutgoingAttachment::filename),
      required("size", &OutgoingAttachment::size),
      optional_defaulted("path", &OutgoingAttachment::path),
      optional_defaulted("source", &OutgoingAttachment::source),
  };
};

}  // namespace tw::json
