#pragma once
// Turning a draft into the bytes of one Internet message: the header order
// and body layout are decided here, GMime writes the encodings.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/attachment_data.hpp"
#include "mime/header_text.hpp"
#include "records/account.hpp"
#include "records/draft.hpp"
#include "records/error.hpp"

namespace tw {

// The HTML part is the draft's HTML inside this document frame.
inline constexpr std::string_view OUTGOING_HTML_PREFIX =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"font-family:-apple-system,'Segoe "
    "UI',Roboto,sans-serif;font-size:14px;line-height:1.5\">";
inline constexpr std::string_view OUTGOING_HTML_SUFFIX = "</body></html>";

// Where the Date header and the Message-ID come from; tests fix both.
struct OutgoingEnvironment {
  std::function<std::int64_t()> unix_seconds_now;
  // A random version-4 UUID, hyphenated and lower-case.
  std::function<std::string()> new_uuid;
};

OutgoingEnvironment default_outgoing_environment();

// What the message's header may hold besides ASCII. Encoded words carry
// non-ASCII names and texts either way; an address whose local part is not
// ASCII has no such form and is written in UTF-8.
enum class HeaderForm {
  // Submission: every byte is ASCII, and such an address is refused.
  seven_bit,
  // A copy kept on an IMAP server, which stores an 8-bit header as it is.
  utf8,
};

// From, Subject, Message-ID, Date, To, Cc, Bcc (only with `include_bcc`),
// In-Reply-To, References, then MIME-Version; a multipart/alternative of the
// text and HTML parts, inside a multipart/mixed when there are attachments.
// Lines end in CR LF, every part is 7-bit, no line is longer than 998 bytes;
// the top-level header is 7-bit too, or valid UTF-8 with HeaderForm::utf8.
// A header value that would hold CR, LF or NUL is refused ("unknown").
Result<std::string> build_message(const Draft& draft, const Identity& identity,
                                  const std::vector<AttachmentData>& attachments, bool include_bcc,
                                  HeaderForm header_form,
                                  const OutgoingEnvironment& environment = default_outgoing_environment());

// Content type of a local file by its extension (ASCII case ignored);
// "application/octet-stream" for anything unknown.
std::string_view mime_type_for_extension(std::string_view file_name);

// "Sun, 6 Dec 2026 09:05:03 +0000" for Unix seconds, in UTC.
std::string format_rfc5322_date(std::int64_t unix_seconds);

}  // namespace tw
