#pragma once
// Message references, list entries, pages and the cached list of a folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/compact_list.hpp"
#include "records/record.hpp"
#include "records/text.hpp"

namespace tw {

// The address of one message on the server.
struct MessageRef {
  std::string accountId;
  std::string folder;
  std::uint32_t uid = 0;

  bool operator==(const MessageRef&) const = default;
};

struct Address {
  OptionalText name;
  Text address;

  bool operator==(const Address&) const = default;
};

// One entry of a message list. `date` is opaque here: its producer fixes the form.
// Folders hold thousands of these, so the texts are Texts (a copy shares
// them, and the summaries of one list share one account and folder block)
// and the lists CompactLists.
struct MessageSummary {
  Text accountId;
  Text folder;
  std::uint32_t uid = 0;
  OptionalText messageId;
  OptionalText inReplyTo;
  CompactList<Text> references;
  Text subject;
  std::optional<Address> from;
  CompactList<Address> to;
  CompactList<Address> cc;
  Text date;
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

// Puts the summary's own texts (all but its account and folder, which its
// list shares) into one heap block.
void pack_summary_texts(MessageSummary& summary);

void serialize_message_ref(std::string& out, const MessageRef& ref);
void serialize_message_summary(std::string& out, const MessageSummary& summary);
void serialize_message_page(std::string& out, const MessagePage& page);
void serialize_folder_cache(std::string& out, const FolderCache& cache);
// The whole text of a folder cache file.
json::JsonResult<FolderCache> parse_folder_cache(std::string_view bytes);

}  // namespace tw

namespace tw::json {

template <>
struct Record<MessageRef> {
  static constexpr std::string_view expecting = "struct MessageRef";
  static constexpr auto fields = std::tuple{
      required("accountId", &MessageRef::accountId),
      required("folder", &MessageRef::folder),
      required("uid", &MessageRef::uid),
  };
};

template <>
struct Record<Address> {
  static constexpr std::string_view expecting = "struct Address";
  static constexpr auto fields = std::tuple{
      optional<OptionalCodec<Text, RecurringTextCodec, OptionalText>>("name", &Address::name),
      required<RecurringTextCodec>("address", &Address::address),
  };
};

template <>
struct Record<MessageSummary> {
  static constexpr std::string_view expecting = "struct MessageSummary";
  static constexpr auto fields = std::tuple{
      required<RepeatedTextCodec>("accountId", &MessageSummary::accountId),
      required<RepeatedTextCodec>("folder", &MessageSummary::folder),
      required("uid", &MessageSummary::uid),
      optional("messageId", &MessageSummary::messageId),
      optional("inReplyTo", &MessageSummary::inReplyTo),
      required("references", &MessageSummary::references),
      required("subject", &MessageSummary::subject),
      optional("from", &MessageSummary::from),
      required("to", &MessageSummary::to),
      required("cc", &MessageSummary::cc),
      required("date", &MessageSummary::date),
      required("seen", &MessageSummary::seen),
      required("flagged", &MessageSummary::flagged),
      required("answered", &MessageSummary::answered),
      required("draft", &MessageSummary::draft),
      required("hasAttachments", &MessageSummary::hasAttachments),
      required("size", &MessageSummary::size),
  };
};

template <>
struct Record<MessagePage> {
  static constexpr std::string_view expecting = "struct MessagePage";
  static constexpr auto fields = std::tuple{
      required("folder", &MessagePage::folder),     required("total", &MessagePage::total),
      required("messages", &MessagePage::messages), required("hasMore", &MessagePage::hasMore),
      required("fromCache", &MessagePage::fromCache),
  };
};

template <>
struct Record<FolderCache> {
  static constexpr std::string_view expecting = "struct FolderCache";
  static constexpr auto fields = std::tuple{
      required("uidValidity", &FolderCache::uidValidity), required("highestUid", &FolderCache::highestUid),
      required("messages", &FolderCache::messages),       required("total", &FolderCache::total),
      required("hasMore", &FolderCache::hasMore),
  };
};

template <>
struct Record<ListOptions> {
  static constexpr std::string_view expecting = "struct ListOptions";
  static constexpr auto fields = std::tuple{
      defaulted("cachedOnly", &ListOptions::cachedOnly),
      optional("before", &ListOptions::before),
  };
};

}  // namespace tw::json
