#include "mime/encoded_words.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "imap/text.hpp"
#include "mime/gmime.hpp"

namespace tw::mime {

namespace {

struct Word {
  std::size_t begin = 0;  // at "=?"
  std::size_t end = 0;    // past "?="
  std::string_view charset;
  std::string bytes;  // the decoded payload
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each word's payload on its own: every whole byte it holds, padded or not;
// the bits after the last whole byte end with the word, as the sender
// encoded the pieces. Padding ends the payload, however much of it there is.
std::string decode_b(std::string_view payload) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : payload) {
    if (c == '=') break;
    const int value = base64_value(c);
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

std::string decode_q(std::string_view payload) {
  std::string out;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < payload.size() && hex_value(payload[i + 1]) >= 0 &&
               hex_value(payload[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(payload[i + 1]) * 16 + hex_value(payload[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The encoded word that begins at `pos` ("=?charset?B-or-Q?payload?="), or
// nothing. The charset may carry a language ("*en"), which is dropped. Words
// are taken as GMime and other readers take them, blanks in the label or the
// payload included: a word refused here would be decoded by GMime's decoder,
// which drops an unpadded base64 group and puts "?" for what it cannot read.
std::optional<Word> word_at(std::string_view value, std::size_t pos) {
  if (value.substr(pos, 2) != "=?") return std::nullopt;
  const std::size_t charset_end = value.find('?', pos + 2);
  if (charset_end == std::string_view::npos || charset_end == pos + 2) return std::nullopt;
  if (charset_end + 2 >= value.size() || value[charset_end + 2] != '?') return std::nullopt;
  const char encoding = value[charset_end + 1];
  if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') return std::nullopt;
  const std::size_t payload_begin = charset_end + 3;
  const std::size_t payload_end = value.find('?', payload_begin);
  if (payload_end == std::string_view::npos || payload_end + 1 >= value.size() || value[payload_end + 1] != '=') {
    return std::nullopt;
  }
  std::string_view charset = value.substr(pos + 2, charset_end - pos - 2);
  for (const char c : charset) {
    if (c == '\r' || c == '\n' || c == '=') return std::nullopt;
  }
  const std::string_view payload = value.substr(payload_begin, payload_end - payload_begin);
  for (const char c : payload) {
    if (c == '\r' || c == '\n') return std::nullopt;
  }
  // A label is read as a body's label is: blanks around it do not count.
  charset = trim_blanks(charset.substr(0, charset.find('*')));
  if (charset.empty()) return std::nullopt;
  Word word;
  word.begin = pos;
  word.end = payload_end + 2;
  word.charset = charset;
  word.bytes = (encoding == 'B' || encoding == 'b') ? decode_b(payload) : decode_q(payload);
  return word;
}

// Whether two labels name one charset ("UTF-8" and "utf8"): the adjacent
// words of one charset are decoded as one piece, since a mailer may cut a
// character between them.
bool same_charset(std::string_view a, std::string_view b) {
  if (same_ascii_ignoring_case(a, b)) return true;
  ensure_gmime();
  const char* canon_a = g_mime_charset_canon_name(std::string(a).c_str());
  const std::string copy_a = canon_a != nullptr ? canon_a : "";
  const char* canon_b = g_mime_charset_canon_name(std::string(b).c_str());
  return canon_b != nullptr && !copy_a.empty() && same_ascii_ignoring_case(copy_a, canon_b);
}

void append_word(std::string& out, std::string_view charset, std::string_view bytes) {
  char* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  out.append("=?").append(charset).append("?B?").append(encoded).append("?=");
  g_free(encoded);
}

// One parameter of a header value as written: its attribute and its value
// with the quotes taken off.
struct RawParameter {
  std::string_view attribute;
  std::string value;
};

// The parameters after the value's first semicolon, split at semicolons
// outside quoted strings.
std::vector<RawParameter> split_parameters(std::string_view value) {
  std::vector<RawParameter> out;
  std::size_t pos = value.find(';');
  while (pos < value.size()) {
    ++pos;  // past the semicolon
    const std::size_t equals = value.find_first_of("=;", pos);
    if (equals == std::string_view::npos) break;
    if (value[equals] == ';') {
      pos = equals;
      continue;
    }
    RawParameter parameter{trim_blanks(value.substr(pos, equals - pos)), {}};
    pos = equals + 1;
    while (pos < value.size() && is_blank(value[pos])) ++pos;
    if (pos < value.size() && value[pos] == '"') {
      for (++pos; pos < value.size() && value[pos] != '"'; ++pos) {
        if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
        parameter.value.push_back(value[pos]);
      }
      pos = value.find(';', pos);
    } else {
      const std::size_t end = value.find(';', pos);
      parameter.value = trim_blanks(value.substr(pos, end == std::string_view::npos ? end : end - pos));
      pos = end;
    }
    out.push_back(std::move(parameter));
  }
  return out;
}

// How an attribute names the parameter `name`: not at all, plainly, as one
// extended value ("name*"), or as section N, extended ("name*N*") or not.
struct Naming {
  enum Kind { none, plain, extended, section } kind = none;
  unsigned number = 0;
  bool extended_section = false;
};

Naming naming_of(std::string_view attribute, std::string_view name) {
  if (attribute.size() < name.size() || !same_ascii_ignoring_case(attribute.substr(0, name.size()), name)) {
    return {};
  }
  std::string_view rest = attribute.substr(name.size());
  if (rest.empty()) return {Naming::plain};
  if (rest.front() != '*') return {};
  rest.remove_prefix(1);
  if (rest.empty()) return {Naming::extended};
  Naming naming{Naming::section};
  if (rest.back() == '*') {
    naming.extended_section = true;
    rest.remove_suffix(1);
  }
  // Nine digits keep the number within 32 bits.
  if (rest.empty() || rest.size() > 9) return {};
  for (const char c : rest) {
    if (c < '0' || c > '9') return {};
    naming.number = naming.number * 10 + static_cast<unsigned>(c - '0');
  }
  return naming;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Encoded bytes of a header text in UTF-8, as a body in `charset` reads
// them. A NUL is a mark like any character a header cannot show; left as
// it is, GMime would end the text there or show a "?".
std::string decoded_header_bytes(std::string_view bytes, const std::string& charset) {
  std::string text = to_utf8(bytes, charset.empty() ? nullptr : charset.c_str());
  for (std::size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', nul)) {
    text.replace(nul, 1, "\uFFFD");
  }
  return text;
}

// Plain text that may hold encoded words, decoded as a header text is.
std::string decoded_words(const std::string& text) {
  const auto mended = mend_encoded_words(text);
  const char* value = mended ? mended->c_str() : text.c_str();
  return text_from_bytes(take_gchar(g_mime_utils_header_decode_text(nullptr, value)));
}

}  // namespace

std::optional<std::string> mend_parameter(std::string_view header_value, std::string_view name) {
  if (header_value.find('*') == std::string_view::npos && header_value.find("=?") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::vector<RawParameter> parameters = split_parameters(header_value);
  const RawParameter* first = nullptr;
  Naming first_naming;
  for (const RawParameter& parameter : parameters) {
    first_naming = naming_of(parameter.attribute, name);
    if (first_naming.kind != Naming::none) {
      first = &parameter;
      break;
    }
  }
  if (first == nullptr) return std::nullopt;
  ensure_gmime();
  if (first_naming.kind == Naming::plain) {
    if (!mend_encoded_words(first->value)) return std::nullopt;
    return decoded_words(first->value);
  }
  // "charset'language'bytes": the charset and the percent-encoded bytes.
  std::string charset;
  const auto take_charset = [&charset](std::string_view text) {
    const std::size_t quote = text.find('\'');
    const std::size_t language_end = quote == std::string_view::npos ? quote : text.find('\'', quote + 1);
    if (language_end == std::string_view::npos) return text;
    charset = text.substr(0, quote);
    return text.substr(language_end + 1);
  };
  std::string bytes;
  if (first_naming.kind == Naming::extended) {
    bytes = percent_decoded(take_charset(first->value));
  } else {
    std::vector<std::pair<Naming, const RawParameter*>> sections;
    for (const RawParameter& parameter : parameters) {
      const Naming naming = naming_of(parameter.attribute, name);
      if (naming.kind == Naming::section) sections.emplace_back(naming, &parameter);
    }
    // In number order; of a number written twice the first counts.
    const auto same_number = [](const auto& a, const auto& b) { return a.first.number == b.first.number; };
    std::stable_sort(sections.begin(), sections.end(),
                     [](const auto& a, const auto& b) { return a.first.number < b.first.number; });
    sections.erase(std::unique(sections.begin(), sections.end(), same_number), sections.end());
    bool any_extended = false;
    for (const auto& [naming, parameter] : sections) {
      if (!naming.extended_section) {
        bytes += parameter->value;
        continue;
      }
      any_extended = true;
      const std::string_view text = naming.number == 0 ? take_charset(parameter->value) : parameter->value;
      bytes += percent_decoded(text);
    }
    // Sections without any encoding: one plain value cut into pieces, which
    // some mailers fill with encoded words.
    if (!any_extended) return decoded_words(bytes);
  }
  return decoded_header_bytes(bytes, charset);
}

std::optional<std::string> mend_encoded_words(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return std::nullopt;
  // Every word is decoded here, by the decoders of bodies, and handed on as
  // one padded UTF-8 word per run, which GMime reads as it stands. A run in
  // one charset is decoded as one piece: a character may be cut between
  // words. Runs with only blanks between them join, as the blanks between
  // encoded words are no text.
  struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;  // UTF-8
  };
  std::vector<Run> runs;
  std::size_t pos = value.find("=?");
  while (pos != std::string_view::npos) {
    auto first = word_at(value, pos);
    if (!first) {
      pos = value.find("=?", pos + 1);
      continue;
    }
    // The words of one charset that follow with only blanks between them.
    std::vector<Word> group;
    group.push_back(std::move(*first));
    while (true) {
      std::size_t next = group.back().end;
      while (next < value.size() && is_blank(value[next])) ++next;
      auto following = word_at(value, next);
      if (!following || !same_charset(following->charset, group.front().charset)) break;
      group.push_back(std::move(*following));
    }
    std::string bytes;
    for (const Word& word : group) bytes += word.bytes;
    Run run{group.front().begin, group.back().end,
            decoded_header_bytes(bytes, std::string(group.front().charset))};
    pos = value.find("=?", run.end);
    if (!runs.empty() && trim_blanks(value.substr(runs.back().end, run.begin - runs.back().end)).empty()) {
      runs.back().text += run.text;
      runs.back().end = run.end;
    } else {
      runs.push_back(std::move(run));
    }
  }
  if (runs.empty()) return std::nullopt;
  std::string out;
  std::size_t copied = 0;  // value[0, copied) is in out
  for (const Run& run : runs) {
    out.append(value.substr(copied, run.begin - copied));
    append_word(out, "UTF-8", run.text);
    copied = run.end;
  }
  out.append(value.substr(copied));
  return out;
}

}  // namespace tw::mime
