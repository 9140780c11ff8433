#pragma once
// Entries of message lists made from what a list fetch returned.

#include <string_view>

#include "imap/fetch.hpp"
#include "imap/parse.hpp"
#include "records/message.hpp"

namespace tw {

// Never fails: a missing or unreadable header block gives the defaults, a
// missing date the INTERNALDATE or else the current time.
MessageSummary build_message_summary(std::string_view account_id, std::string_view folder,
                                     const FetchRecord& record);

}  // namespace tw
