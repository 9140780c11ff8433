#pragma once
// The bytes of one attachment with its name and type: taken out of a stored
// message, or read from a local file, and written into outgoing mail.

#include <string>

namespace tw {

struct AttachmentData {
  std::string filename;
  std::string contentType;
  std::string data;

  bool operator==(const AttachmentData&) const = default;
};

}  // namespace tw
