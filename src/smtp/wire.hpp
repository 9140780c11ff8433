#pragma once
// The SMTP protocol without I/O: reading replies line by line, the EHLO
// keywords, and the framing of a message for DATA.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A reply line longer than this is refused (RFC 5321 allows 512 bytes).
inline constexpr std::size_t SMTP_MAX_LINE = 4096;
// A multi-line reply with more lines than this is refused.
inline constexpr std::size_t SMTP_MAX_REPLY_LINES = 256;

struct SmtpReply {
  int code = 0;
  // The text of each line after the code and its separator.
  std::vector<std::string> lines;

  // The lines' texts joined by single blanks.
  std::string text() const;
  bool positive() const { return code >= 200 && code < 400; }

  bool operator==(const SmtpReply&) const = default;
};

// Collects the lines of one reply ("250-first", "250 last").
class SmtpReplyReader {
 public:
  enum class Step { more, complete, malformed };

  // One line as read, its CR LF (or LF) included or not.
  Step add_line(std::string_view line);
  // The complete reply; valid after add_line returned `complete`.
  SmtpReply take() { return std::move(reply_); }
  bool started() const { return started_; }
  // Why the last line was refused.
  const std::string& problem() const { return problem_; }

 private:
  SmtpReply reply_;
  bool started_ = false;
  std::string problem_;
};

// The EHLO keywords, upper-cased, with their parameters as sent.
using SmtpExtensions = std::map<std::string, std::string, std::less<>>;

// The keywords of an EHLO reply (every line after the first).
SmtpExtensions parse_ehlo(const SmtpReply& reply);

// The SASL mechanisms the server offers ("AUTH PLAIN LOGIN", also the old
// "AUTH=PLAIN" form), upper-cased.
std::vector<std::string> auth_mechanisms(const SmtpExtensions& extensions);

// The most the server takes in one message, when its EHLO says ("SIZE
// 36700160"); none when it gives no number or 0 (no fixed limit).
std::optional<std::uint64_t> announced_size_limit(const SmtpExtensions& extensions);

// The message as it goes after DATA: every line ending made CR LF (a bare CR
// or LF included, so no line can end early on the server's side), a leading
// "." of a line doubled, a final CR LF added when missing, then ".\r\n".
std::string frame_message_data(std::string_view message);

std::string base64_encode(std::string_view bytes);

}  // namespace tw
