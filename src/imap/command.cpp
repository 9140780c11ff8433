/*
 * Builds a command as literal-ended parts plus an open tail, which quote_string closes into a new
 * part when a value needs a literal, and frames the result for sending.
 */
#include "imap/command.hpp"

namespace tw {

ImapCommand& quote_string(ImapCommand& command, std::string_view text) {
  bool quotable = text.size() < QUOTED_MAX;
  for (std::size_t i = 0; quotable && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    quotable = byte >= 0x20 && byte <= 0x7E;
  }
  if (!quotable) {
    command.parts.push_back(ImapCommandPart{std::move(command.tail), std::string(text)});
    // A moved-from string has unspecified content, so the tail is emptied explicitly before more
    // text follows.
    command.tail.clear();
    return command;
  }
  command.tail.reserve(command.tail.size() + text.size() + 2);
  command.tail += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') command.tail += '\\';
    command.tail += c;
  }
  command.tail += '"';
  return command;
}

bool command_text_is_safe(const ImapCommand& command) {
  // The explicit length keeps the NUL in the set; otherwise the view would end before it.
  constexpr std::string_view breaking("\r\n\0", 3);
  for (const auto& part : command.parts) {
    if (part.text.find_first_of(breaking) != std::string::npos) return false;
  }
  return command.tail.find_first_of(breaking) == std::string::npos;
}

std::vector<std::string> command_wire_pieces(std::string_view tag, const ImapCommand& command, bool literal_plus) {
  std::vector<std::string> pieces;
  std::string buffer;
  buffer += tag;
  buffer += ' ';
  for (const auto& part : command.parts) {
    buffer += part.text;
    buffer += '{';
    buffer += std::to_string(part.literal.size());
    if (literal_plus) buffer += '+';
    buffer += "}\r\n";
    // Without LITERAL+, tag a1 and `LOGIN ` before a two-byte literal give `a1 LOGIN {2}` CR LF as
    // one piece; the literal opens the next.
    if (!literal_plus) {
      pieces.push_back(std::move(buffer));
      buffer.clear();
    }
    buffer += part.literal;
  }
  buffer += command.tail;
  buffer += "\r\n";
  pieces.push_back(std::move(buffer));
  return pieces;
}

}  // namespace tw
