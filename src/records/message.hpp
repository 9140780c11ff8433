#pragma once
// Message references, list entries, pages and the cached list of a folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// The address of one message on the server.
struct MessageRef {
  std::string accountId;
  std::string folder;
  std::uint32_t uid = 0;

  bool operator==(const MessageRef&) const = default;
};

struct Address {
  std::optional<std::string> name;
  std::string address;

  bool operator==(const Address&) const = default;
};

// One entry of a message list. `date` is opaque here: its producer fixes the form.
struct MessageSummary {
  std::string accountId;
  std::string folder;
  std::uint32_t uid = 0;
  std::optional<std::string> messageId;
  std::optional<std::string> inReplyTo;
  std::vector<std::string> references;
  std::string subject;
  std::optional<Address> from;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::string date;
  bool seen = false;
  bool flagged = false;
  bool answered = false;
  bool draft = false;
  bool hasAttachments = false;
  std::uint64_t size = 0;

  bool operator==(const MessageSummary&) const = default;
};

// The reply of mail_list and mail_search.
struct MessagePage {
  std::string folder;
  std::uint32_t total = 0;
  std::vector<MessageSummary> messages;
  bool hasMore = false;
  bool fromCache = false;

  bool operator==(const MessagePage&) const = default;
};

// The cached list of one folder, newest first. The record neither sorts nor
// bounds the list; the mail engine does.
struct FolderCache {
  std::uint32_t uidValidity = 0;
  std::uint32_t highestUid = 0;
  std::vector<MessageSummary> messages;
  std::uint32_t total = 0;
  bool hasMore = false;

  bool operator==(const FolderCache&) const = default;
};

// The "opts" argument of mail_list.
struct ListOptions {
  bool cachedOnly = false;
  std::optional<std::uint32_t> before;

  bool operator==(const ListOptions&) const = default;
};

}  // namespace tw
