#pragma once
// Entries of message lists made from what a list fetch returned.

#include <string_view>

#include "imap/fetch.hpp"
#include "imap/parse.hpp"
#include "records/message.hpp"

namespace tw {

// Never fails: a missing or unreadable header block gives the defaults, a
// missing date the INTERNALDATE or else the current time. The summaries of
// one list share the caller's account and folder texts.
MessageSummary build_message_summary(const Text& account_id, const Text& folder, const FetchRecord& record);

}  // namespace tw
