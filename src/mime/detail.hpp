#pragma once
// A fetched message as the reader shows it: HTML with its inline images
// embedded, plain text, headers, the remote-content flag and attachments.

#include <cstddef>
#include <optional>
#include <string>

#include "imap/fetch.hpp"
#include "mime/parsed_message.hpp"
#include "records/detail.hpp"
#include "records/message.hpp"

namespace tw {

// An image referred to by cid: is embedded up to this size.
inline constexpr std::size_t MAX_INLINE_IMAGE_BYTES = 4'999'999;
// The HTML with its images embedded stays below this size; an image that
// would push it past stays an attachment and its reference is left alone.
// (One image referred to many times must not multiply memory without end.)
inline constexpr std::size_t MAX_EMBEDDED_HTML_BYTES = 32 * 1024 * 1024;

// Never fails: missing headers give defaults. The date is the Date header's,
// else the server's INTERNALDATE (the arrival time the list shows too), else
// the current time.
MessageDetail build_message_detail(const MessageRef& ref, const ParsedMessage& message, const FlagSet& flags,
                                   const std::optional<std::string>& internal_date = std::nullopt);

// A text part escaped into a pre element, an HTML part as it is, nothing
// for any other part.
std::optional<std::string> text_to_html(const MimePart& part);

}  // namespace tw
