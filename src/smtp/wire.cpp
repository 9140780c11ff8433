/*
 * Turns SMTP text into values and back without touching a socket. Reply lines go one at a time
 * into the reader until it reports a complete or malformed reply; a complete EHLO reply then
 * becomes a keyword map, from which the mechanisms and the size limit are read. In the other
 * direction, a message is framed for DATA and bytes are encoded as base64.
 */
#include "smtp/wire.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <charconv>

#include "imap/text.hpp"

namespace tw {

namespace {

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string SmtpReply::text() const {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

SmtpReplyReader::Step SmtpReplyReader::add_line(std::string_view raw) {
  const std::string_view line = without_line_end(raw);
  if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]) || line[0] < '1' ||
      line[0] > '5') {
    problem_ = "invalid reply code";
    return Step::malformed;
  }
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  // Each line must repeat the first one's code: "250-a" followed by "550 b" is malformed.
  if (started_ && code != reply_.code) {
    problem_ = "reply code changed within a multi-line reply";
    return Step::malformed;
  }
  // A bare "250" with no separator is also a last line, with empty text.
  bool last = true;
  if (line.size() > 3) {
    if (line[3] == '-') {
      last = false;
    } else if (line[3] != ' ') {
      problem_ = "invalid reply separator";
      return Step::malformed;
    }
  }
  if (reply_.lines.size() >= SMTP_MAX_REPLY_LINES) {
    problem_ = "reply has too many lines";
    return Step::malformed;
  }
  started_ = true;
  reply_.code = code;
  reply_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view{});
  return last ? Step::complete : Step::more;
}

SmtpExtensions parse_ehlo(const SmtpReply& reply) {
  SmtpExtensions out;
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    std::string_view line = reply.lines[i];
    const std::size_t end = line.find_first_of(" =");
    const std::string keyword = ascii_upper(line.substr(0, end));
    if (keyword.empty()) continue;
    std::string params;
    if (end != std::string_view::npos) params = std::string(line.substr(end + 1));
    // AUTH announced twice (AUTH and AUTH=) is read as one list.
    auto [it, inserted] = out.emplace(keyword, params);
    // When the first announcement had no parameters this leaves a leading blank, which both
    // readers of the map skip.
    if (!inserted && !params.empty()) it->second += ' ' + params;
  }
  return out;
}

std::vector<std::string> auth_mechanisms(const SmtpExtensions& extensions) {
  std::vector<std::string> out;
  auto found = extensions.find("AUTH");
  if (found == extensions.end()) return out;
  std::string_view rest = found->second;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = rest.find(' ');
    out.push_back(ascii_upper(rest.substr(0, end)));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return out;
}

std::optional<std::uint64_t> announced_size_limit(const SmtpExtensions& extensions) {
  auto found = extensions.find("SIZE");
  if (found == extensions.end()) return std::nullopt;
  std::string_view digits = found->second;
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  digits = digits.substr(0, digits.find(' '));
  std::uint64_t most = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), most);
  // The whole word must be a number that fits 64 bits: "10M", an empty value and an overflowing
  // one all give no limit.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || most == 0)
    return std::nullopt;
  return most;
}

// For example "a\n.b" becomes "a\r\n..b\r\n.\r\n", and an empty message becomes ".\r\n" alone.
std::string frame_message_data(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      // CR LF counts as one ending; without the skip its LF would add an empty line.
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 8. EVP_EncodeBlock also
  // writes a NUL after them, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace tw
