#pragma once
// A command before its tag is known, and how it travels: the tag, a space,
// each part's text with its literal, the tail, CR LF. Building and framing
// are free of I/O; run_command (imap/session.hpp) does the exchange.
//
// Every piece of client-built text (user names, passwords, mailbox names,
// search words) is appended with quote_string, never spliced into `tail` or
// a part's `text` directly: quote_string sends what cannot be quoted safely
// as a literal, so no value can end the command line early.

#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct ImapCommandPart {
  // The command text before the literal, including any separating space.
  std::string text;
  // The literal's bytes; empty is sent as a literal of length 0.
  std::string literal;

  bool operator==(const ImapCommandPart&) const = default;
};

struct ImapCommand {
  // Pieces that each end in a literal, in order.
  std::vector<ImapCommandPart> parts;
  // Everything after the last literal (the whole command without literals),
  // without the final CR LF.
  std::string tail;

  // Appends fixed protocol text (keywords, numbers, UID sets) to the tail.
  ImapCommand& add(std::string_view fixed) {
    tail += fixed;
    return *this;
  }

  bool operator==(const ImapCommand&) const = default;
};

// Texts of at most this many bytes minus one, all printable ASCII, travel as
// quoted strings; anything else as a literal.
inline constexpr std::size_t QUOTED_MAX = 512;

// Appends `text` as one IMAP string: quoted (a backslash before each double
// quote and backslash) when it is printable ASCII and shorter than 512 bytes,
// otherwise as a literal, after which further text continues in the tail.
ImapCommand& quote_string(ImapCommand& command, std::string_view text);

// False when the command's own text (not its literals) holds CR, LF or NUL:
// such a command could smuggle a second command onto the wire.
bool command_text_is_safe(const ImapCommand& command);

// The bytes of `command` with `tag` as they are written. With non-synchronising
// literals (LITERAL+) one piece holds everything. Otherwise there is one piece
// per part, ending in that part's literal announcement, and a last piece with
// the final literal's bytes, the tail and CR LF; the server's continuation is
// awaited after each piece but the last.
std::vector<std::string> command_wire_pieces(std::string_view tag, const ImapCommand& command, bool literal_plus);

}  // namespace tw
