#pragma once
// Entries of message lists made from what a list fetch returned.

#include <array>
#include <cstddef>
#include <string_view>
#include <unordered_set>

#include "imap/fetch.hpp"
#include "imap/parse.hpp"
#include "records/message.hpp"

namespace tw {

// What the summaries of one list share: their account and folder, and the
// addresses and names that recur from one message to the next (the owner's
// own address, regular correspondents), held once for the whole list.
class ListTexts {
 public:
  ListTexts(Text account_id, Text folder) : account_id_(std::move(account_id)), folder_(std::move(folder)) {}

  const Text& account_id() const { return account_id_; }
  const Text& folder() const { return folder_; }
  // Makes `text` the list's copy of it. The first texts met become the
  // list's; past a bound, new ones are left as they are.
  void share(Text& text);
  // The same for a whole list of addresses, from among the last few met.
  void share(CompactList<Address>& addresses);

 private:
  static constexpr std::size_t MAX_SHARED = 4096;

  Text account_id_;
  Text folder_;
  std::unordered_set<Text> shared_;
  std::array<CompactList<Address>, 8> recent_lists_;
  std::size_t next_list_ = 0;
};

// Never fails: a missing or unreadable header block gives the defaults, a
// missing date the INTERNALDATE or else the current time. The summaries of
// one list share the caller's account and folder texts.
MessageSummary build_message_summary(ListTexts& list, const FetchRecord& record);
MessageSummary build_message_summary(const Text& account_id, const Text& folder, const FetchRecord& record);

}  // namespace tw
