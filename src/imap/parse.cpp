#include "imap/parse.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "imap/byte_scan.hpp"
#include "imap/text.hpp"

namespace tw {

using namespace byte_scan;

const std::string* ImapValue::atom() const {
  const auto* v = std::get_if<Atom>(&v_);
  return v ? &v->text : nullptr;
}

const ImapBytes* ImapValue::str() const {
  const auto* v = std::get_if<Str>(&v_);
  return v ? &v->bytes : nullptr;
}

const std::vector<ImapValue>* ImapValue::list() const {
  const auto* v = std::get_if<List>(&v_);
  return v ? &v->items : nullptr;
}

namespace {

bool is_status_word(std::string_view word) {
  return word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH";
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii_space(std::string_view bytes) {
  while (!bytes.empty() && is_ascii_space(bytes.front())) bytes.remove_prefix(1);
  while (!bytes.empty() && is_ascii_space(bytes.back())) bytes.remove_suffix(1);
  return bytes;
}

// Decimal digits after at most one plus sign, within 32 bits unsigned.
std::optional<std::uint32_t> parse_number(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

ImapResponse status_response(const std::string& first, std::string status, std::string_view rest) {
  std::string text = text_from_bytes(trim_ascii_space(rest));
  std::string code;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']', 1);
    if (close != std::string::npos) {
      code = text.substr(1, close - 1);
      text = std::string(trim_unicode_space(std::string_view(text).substr(close + 1)));
    }
  }
  if (first == "*") return ImapResponse::Status{std::move(status), std::move(code), std::move(text)};
  return ImapResponse::Tagged{first, std::move(status), std::move(code), std::move(text)};
}


}  // namespace

std::optional<std::uint64_t> literal_length_at_end(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  if (bytes.size() < 2 || bytes.back() != '}') return std::nullopt;
  const auto open = bytes.rfind('{', bytes.size() - 2);
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = bytes.substr(open + 1, bytes.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<std::string> next_token(ResponseCursor& cursor) {
  const auto bytes = cursor.bytes;
  while (cursor.pos < bytes.size() && bytes[cursor.pos] == ' ') ++cursor.pos;
  const std::size_t start = cursor.pos;
  while (cursor.pos < bytes.size() && bytes[cursor.pos] != ' ' && bytes[cursor.pos] != '\r' &&
         bytes[cursor.pos] != '\n')
    ++cursor.pos;
  if (cursor.pos == start) return std::nullopt;
  return text_from_bytes(bytes.substr(start, cursor.pos - start));
}

namespace {

using Token = ImapToken;

// The token array of one scan, written through a pointer into space sized
// beforehand: the vector's size covers the space while the scan runs and
// only the tokens written once it ends. It never grows past `most` tokens:
// a put beyond fails instead.
class TokenSpace {
 public:
  // Room for a value per eight bytes covers a typical response (a message
  // list's FETCH holds about one per thirteen) without a second block.
  TokenSpace(std::vector<Token>& tokens, std::size_t bytes_left, std::size_t most) : tokens_(tokens), most_(most) {
    const std::size_t used = tokens.size();
    const std::size_t wanted = used + std::min(std::max<std::size_t>(bytes_left / 8, MIN_ROOM), most);
    if (tokens.capacity() < wanted) tokens.reserve(wanted);
    tokens.resize(tokens.capacity());
    base_ = tokens.data();
    out_ = base_ + used;
    limit_ = base_ + tokens.size();
  }
  ~TokenSpace() { tokens_.resize(used()); }
  TokenSpace(const TokenSpace&) = delete;
  TokenSpace& operator=(const TokenSpace&) = delete;

  std::uint32_t used() const { return static_cast<std::uint32_t>(out_ - base_); }
  Token& at(std::uint32_t index) { return base_[index]; }

  // Offsets fit the packed field; callers keep larger inputs away.
  [[nodiscard]] bool put(Token::Kind kind, std::size_t offset, std::size_t bytes_left) {
    if (out_ == limit_) [[unlikely]] {
      if (!grow(bytes_left)) return false;
    }
    *out_++ = Token(kind, static_cast<std::uint32_t>(offset));
    return true;
  }

 private:
  static constexpr std::size_t MIN_ROOM = 8;

  // Half again what is held, or a value per four of the bytes left if that
  // is more: growth stays geometric, so hostile input costs linear time.
  bool grow(std::size_t bytes_left) {
    const std::size_t used = this->used();
    if (used >= most_) return false;
    const std::size_t wanted = used + std::min(std::max({used / 2, bytes_left / 4, MIN_ROOM}), most_ - used);
    tokens_.resize(used);
    tokens_.reserve(wanted);
    tokens_.resize(wanted);
    base_ = tokens_.data();
    out_ = base_ + used;
    limit_ = base_ + wanted;
    return true;
  }

  std::vector<Token>& tokens_;
  std::size_t most_;
  Token* base_;
  Token* out_;
  Token* limit_;
};

// Scans the values from the cursor's position up to the closing parenthesis
// of the current level or the end, appending them to `tokens`. Returns the
// number of values at the current level, or nothing when they are more than
// `most` tokens.
std::optional<std::size_t> scan_level(ResponseCursor& cursor, std::vector<Token>& tokens, std::size_t most) {
  const auto bytes = cursor.bytes;
  const char* const data = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t pos = cursor.pos;
  const auto first = static_cast<std::uint32_t>(tokens.size());
  std::size_t count = 0;
  {
    TokenSpace space(tokens, n - pos, most);
    // The tokens of the lists still open, innermost last.
    std::uint32_t open[MAX_LIST_DEPTH];
    std::size_t nesting = 0;
    const auto close = [&] { space.at(open[--nesting]) = Token(Token::list, space.used()); };
    // Most values are followed by one space: taking it at once spares a
    // round through the dispatch.
    const auto skip_space = [data, n](std::size_t at) { return at < n && data[at] == ' ' ? at + 1 : at; };
    while (pos < n) {
      switch (TABLES.value[static_cast<unsigned char>(data[pos])]) {
        case blank:
          ++pos;
          break;
        case opens_list:
          ++pos;
          if (cursor.depth + nesting >= MAX_LIST_DEPTH) {
            pos = n;
            break;
          }
          open[nesting++] = space.used();
          if (!space.put(Token::list, 0, n - pos)) goto too_many;
          break;
        case closes_list:
          ++pos;
          if (nesting == 0) goto level_closed;
          close();
          pos = skip_space(pos);
          break;
        case opens_quoted: {
          const std::size_t start = pos + 1;
          bool escaped = false;
          const std::size_t end = quoted_end(bytes, start, escaped);
          pos = skip_space(end < n ? end + 1 : n);
          if (!space.put(escaped ? Token::escaped : Token::quoted, start, n - pos)) goto too_many;
          break;
        }
        case opens_literal: {
          const void* lf = std::memchr(data + pos, '\n', n - pos);
          if (!lf) {
            pos = n;
            break;
          }
          const std::size_t body = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
          const auto length = literal_length_at_end(bytes.substr(pos, body - pos));
          if (!length || *length > n - body) {
            pos = n;
            break;
          }
          pos = body + *length;
          if (!space.put(Token::literal, body, n - pos)) goto too_many;
          break;
        }
        default: {
          // NIL, the most common atom in a listing, is told by one compare.
          if (pos + 4 <= n && is_nil_word(data + pos)) {
            if (!space.put(Token::nil, pos, n - pos - 3)) goto too_many;
            pos = skip_space(pos + 3);
            break;
          }
          const std::size_t end = atom_end(bytes, pos);
          const bool nil = end - pos == 3 && is_nil_at(data + pos);
          if (!space.put(nil ? Token::nil : Token::atom, pos, n - end)) goto too_many;
          pos = skip_space(end);
          break;
        }
      }
    }
  level_closed:
    while (nesting) close();
    for (std::uint32_t i = first; i < space.used(); i = space.at(i).next(i)) ++count;
  }
  cursor.pos = pos;
  return count;
too_many:
  cursor.pos = n;
  return std::nullopt;
}

// The bytes of a quoted string with its escapes removed: a backslash takes
// the byte after it, and one at the very end is dropped.
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      if (++i == raw.size()) break;
    }
    out.push_back(raw[i]);
  }
  return out;
}

// Turns the scanned tokens into values; with a limit, counts what they take
// and stops at its bound.
class Builder {
 public:
  Builder(const ResponseCursor& cursor, const Token* tokens)
      : bytes_(cursor.bytes), buffer_(cursor.buffer), tokens_(tokens), limit_(cursor.limit) {}

  std::vector<ImapValue> values(std::size_t count) {
    std::vector<ImapValue> out;
    if (limit_ != nullptr && !take(heap_block_bytes(count * sizeof(ImapValue)))) return out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      add(out);
      if (limit_ != nullptr && limit_->over) break;
    }
    return out;
  }

 private:
  template <typename Kind, typename... Args>
  static void put(std::vector<ImapValue>& out, Args&&... args) {
    out.emplace_back(std::in_place_type<Kind>, std::forward<Args>(args)...);
  }

  // Counts `bytes` against the limit; false (and `over` set) past it.
  bool take(std::size_t bytes) {
    if (bytes > limit_->left()) {
      limit_->over = true;
      return false;
    }
    limit_->held += bytes;
    return true;
  }

  // Before a text of at least `bytes` is made: whether it may be (a text
  // made of bytes is never shorter than they are, nor an unescaped string
  // than half of them). Once made, it counts at what it took.
  bool text_fits(std::size_t bytes) const {
    return limit_ == nullptr || text_heap_bytes(bytes) <= limit_->left();
  }
  void took(std::size_t heap) {
    if (limit_ != nullptr) take(heap);
  }
  void too_large() { limit_->over = true; }

  void add(std::vector<ImapValue>& out) {
    const std::uint32_t index = next_++;
    const Token t = tokens_[index];
    switch (t.kind()) {
      case Token::nil:
        put<ImapValue::Nil>(out);
        break;
      case Token::atom: {
        const auto piece = token_bytes(bytes_, t);
        if (!text_fits(piece.size())) return too_large();
        put<ImapValue::Atom>(out, text_from_bytes(piece));
        took(heap_bytes(*out.back().atom()));
        break;
      }
      case Token::quoted: {
        const auto piece = token_bytes(bytes_, t);
        if (!text_fits(piece.size())) return too_large();
        put<ImapValue::Str>(out, std::string(piece));
        took(out.back().str()->memory_held());
        break;
      }
      case Token::escaped: {
        const auto piece = token_bytes(bytes_, t);
        if (!text_fits(piece.size() / 2)) return too_large();
        put<ImapValue::Str>(out, unescape(piece));
        took(out.back().str()->memory_held());
        break;
      }
      case Token::literal: {
        const auto piece = token_bytes(bytes_, t);
        if (buffer_ && piece.size() >= SLICE_MIN_BYTES) {
          put<ImapValue::Str>(out, ImapBytes(buffer_, piece));
        } else {
          if (!text_fits(piece.size())) return too_large();
          put<ImapValue::Str>(out, std::string(piece));
          took(out.back().str()->memory_held());
        }
        break;
      }
      case Token::list:
        put<ImapValue::List>(out, values(list_item_count(tokens_, index)));
        break;
    }
  }

  std::string_view bytes_;
  const std::shared_ptr<const std::string>& buffer_;
  const Token* tokens_;
  ParseLimit* limit_;
  std::uint32_t next_ = 0;
};

}  // namespace

std::string_view token_bytes(std::string_view bytes, ImapToken token) {
  const std::size_t start = token.start();
  switch (token.kind()) {
    case Token::atom:
      return bytes.substr(start, atom_end(bytes, start) - start);
    case Token::quoted:
    case Token::escaped: {
      bool escaped = false;
      return bytes.substr(start, quoted_end(bytes, start, escaped) - start);
    }
    case Token::literal:
      // The scanner accepted the marker that ends the line before `start`.
      return bytes.substr(start, static_cast<std::size_t>(*literal_length_at_end(bytes.substr(0, start))));
    case Token::nil:
    case Token::list:
      break;
  }
  return {};
}

std::size_t list_item_count(const ImapToken* tokens, std::uint32_t index) {
  std::size_t count = 0;
  const std::uint32_t end = tokens[index].next(index);
  for (std::uint32_t i = index + 1; i < end; i = tokens[i].next(i)) ++count;
  return count;
}

std::optional<std::uint32_t> read_num_head(ResponseCursor& cursor, std::string_view upper_kind) {
  const auto bytes = cursor.bytes;
  // The tokens as next_token finds them, without making text of them: only
  // ASCII is compared, which the conversion leaves as it is.
  const auto token = [&]() -> std::string_view {
    while (cursor.pos < bytes.size() && bytes[cursor.pos] == ' ') ++cursor.pos;
    const std::size_t start = cursor.pos;
    while (cursor.pos < bytes.size() && bytes[cursor.pos] != ' ' && bytes[cursor.pos] != '\r' &&
           bytes[cursor.pos] != '\n')
      ++cursor.pos;
    return bytes.substr(start, cursor.pos - start);
  };
  if (bytes.size() > MAX_SCANNED_BYTES || token() != "*") return std::nullopt;
  const auto n = parse_number(token());
  if (!n) return std::nullopt;
  const auto kind = token();
  if (kind.size() != upper_kind.size()) return std::nullopt;
  for (std::size_t i = 0; i < kind.size(); ++i) {
    const char c = kind[i] >= 'a' && kind[i] <= 'z' ? static_cast<char>(kind[i] - 'a' + 'A') : kind[i];
    if (c != upper_kind[i]) return std::nullopt;
  }
  return n;
}

std::size_t scan_values(ResponseCursor& cursor, std::vector<ImapToken>& tokens) {
  if (cursor.bytes.size() > MAX_SCANNED_BYTES) {
    cursor.pos = cursor.bytes.size();
    return 0;
  }
  return *scan_level(cursor, tokens, std::numeric_limits<std::size_t>::max());
}

std::vector<ImapValue> parse_values(ResponseCursor& cursor) {
  if (cursor.bytes.size() > MAX_SCANNED_BYTES) {
    cursor.pos = cursor.bytes.size();
    return {};
  }
  // The token buffer is kept between calls on a thread, unless one hostile
  // response made it large.
  constexpr std::size_t KEPT_TOKENS = 1 << 14;
  thread_local std::vector<Token> spare;
  std::vector<Token> tokens = std::move(spare);
  tokens.clear();
  // Every token becomes a value in some list: tokens past what their values
  // may take are not even kept.
  const std::size_t most = cursor.limit == nullptr ? std::numeric_limits<std::size_t>::max()
                                                   : cursor.limit->left() / sizeof(ImapValue);
  std::vector<ImapValue> values;
  if (const auto count = scan_level(cursor, tokens, most)) {
    values = Builder(cursor, tokens.data()).values(*count);
  } else {
    cursor.limit->over = true;
  }
  if (tokens.capacity() <= KEPT_TOKENS) spare = std::move(tokens);
  return values;
}

namespace {

// The length of the token next_token would read, without reading it.
std::size_t token_length_ahead(const ResponseCursor& cursor) {
  const auto bytes = cursor.bytes;
  std::size_t at = cursor.pos;
  while (at < bytes.size() && bytes[at] == ' ') ++at;
  const std::size_t start = at;
  while (at < bytes.size() && bytes[at] != ' ' && bytes[at] != '\r' && bytes[at] != '\n') ++at;
  return at - start;
}

// With a limit: whether a text of `bytes` may still be made (a text never is
// shorter than its bytes, and at most three times as long), and counting the
// texts made.
bool text_may_take(const ResponseCursor& cursor, std::size_t bytes) {
  if (cursor.limit == nullptr) return true;
  if (text_heap_bytes(bytes) <= cursor.limit->left()) return true;
  cursor.limit->over = true;
  return false;
}

void count_texts(const ResponseCursor& cursor, std::initializer_list<const std::string*> texts) {
  if (cursor.limit == nullptr) return;
  for (const auto* text : texts) cursor.limit->held += heap_bytes(*text);
  if (cursor.limit->held > cursor.limit->most) cursor.limit->over = true;
}

std::optional<std::string> next_token_within(ResponseCursor& cursor) {
  if (!text_may_take(cursor, token_length_ahead(cursor))) return std::nullopt;
  return next_token(cursor);
}

std::optional<ImapResponse> parse_with(ResponseCursor& cursor) {
  const auto bytes = cursor.bytes;
  if (bytes.size() > MAX_SCANNED_BYTES) return std::nullopt;
  if (!bytes.empty() && bytes.front() == '+') return ImapResponse::Continue{};
  auto first = next_token_within(cursor);
  if (!first) return std::nullopt;
  auto second = next_token_within(cursor);
  if (!second) return std::nullopt;
  std::string word = ascii_upper(*second);
  if (is_status_word(word)) {
    const auto rest = bytes.substr(cursor.pos);
    // The text after a response code, or all of it.
    const auto opening = rest.find_first_not_of(' ');
    const auto closing = opening != std::string_view::npos && rest[opening] == '[' ? rest.find(']') : rest.npos;
    if (!text_may_take(cursor, closing == rest.npos ? rest.size() : rest.size() - closing - 1)) return std::nullopt;
    auto status = status_response(*first, std::move(word), rest);
    if (const auto* tagged = status.tagged()) {
      count_texts(cursor, {&tagged->tag, &tagged->code, &tagged->text});
    } else {
      count_texts(cursor, {&status.status()->code, &status.status()->text});
    }
    if (cursor.limit != nullptr && cursor.limit->over) return std::nullopt;
    return status;
  }
  if (*first != "*") return std::nullopt;
  std::optional<ImapResponse> out;
  if (const auto n = parse_number(*second)) {
    auto kind = next_token_within(cursor);
    if (!kind) return std::nullopt;
    out = ImapResponse::Num{*n, ascii_upper(*kind), parse_values(cursor)};
    count_texts(cursor, {&out->num()->kind});
  } else {
    out = ImapResponse::Data{std::move(word), parse_values(cursor)};
    count_texts(cursor, {&out->data()->name});
  }
  if (cursor.limit != nullptr && cursor.limit->over) return std::nullopt;
  return out;
}

}  // namespace

std::optional<ImapResponse> parse_response(std::string_view bytes) {
  ResponseCursor cursor{bytes};
  return parse_with(cursor);
}

std::optional<ImapResponse> parse_response(std::shared_ptr<const std::string> bytes) {
  if (!bytes) return std::nullopt;
  ResponseCursor cursor{*bytes};
  cursor.buffer = std::move(bytes);
  return parse_with(cursor);
}

std::optional<ImapResponse> parse_response(std::shared_ptr<const std::string> bytes, ParseLimit& limit) {
  if (!bytes) return std::nullopt;
  ResponseCursor cursor{*bytes};
  cursor.buffer = std::move(bytes);
  cursor.limit = &limit;
  return parse_with(cursor);
}

namespace {

// Characters shown as they are in a debug text besides printable ASCII:
// everything that is not a control, a format character that can hide or
// reorder text, or a line or paragraph separator.
bool is_printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  if (c <= 0x9F) return false;
  if (c == 0xAD || c == 0x061C || c == 0x180E) return false;
  if (c >= 0x200B && c <= 0x200F) return false;
  if (c >= 0x2028 && c <= 0x202E) return false;
  if (c >= 0x2060 && c <= 0x206F) return false;
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
  return true;
}

// `quoted`: the debug form, inside quotes with quote and backslash escaped;
// otherwise a server's text for an error detail, where only what cannot be
// shown is escaped.
void append_escaped_text(std::string& out, std::string_view text, bool quoted) {
  static constexpr char HEX[] = "0123456789abcdef";
  if (quoted) out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case '"':
        out += quoted ? "\\\"" : "\"";
        continue;
      case '\\':
        out += quoted ? "\\\\" : "\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (is_printable(c)) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned digit = (c >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(HEX[digit]);
        started = true;
      }
    }
    out.push_back('}');
  }
  if (quoted) out.push_back('"');
}

void append_debug_text(std::string& out, std::string_view text) { append_escaped_text(out, text, true); }

void append_debug(std::string& out, const ImapValue& value);

void append_debug_list(std::string& out, const std::vector<ImapValue>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    append_debug(out, values[i]);
  }
  out.push_back(']');
}

void append_debug(std::string& out, const ImapValue& value) {
  if (value.is_nil()) {
    out += "Nil";
  } else if (const auto* atom = value.atom()) {
    out += "Atom(";
    append_debug_text(out, *atom);
    out += ")";
  } else if (const auto* str = value.str()) {
    out += "Str([";
    const auto bytes = str->view();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i) out += ", ";
      out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    out += "])";
  } else {
    out += "List(";
    append_debug_list(out, *value.list());
    out += ")";
  }
}

}  // namespace

std::string debug_form(const ImapValue& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

std::string printable_server_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_text(out, text, false);
  return out;
}

std::string debug_form(const ImapResponse& response) {
  std::string out;
  if (const auto* r = response.tagged()) {
    out += "Tagged { tag: ";
    append_debug_text(out, r->tag);
    out += ", status: ";
    append_debug_text(out, r->status);
    out += ", code: ";
    append_debug_text(out, r->code);
    out += ", text: ";
    append_debug_text(out, r->text);
    out += " }";
  } else if (const auto* r = response.status()) {
    out += "Status { status: ";
    append_debug_text(out, r->status);
    out += ", code: ";
    append_debug_text(out, r->code);
    out += ", text: ";
    append_debug_text(out, r->text);
    out += " }";
  } else if (const auto* r = response.num()) {
    out += "Num { n: " + std::to_string(r->n) + ", kind: ";
    append_debug_text(out, r->kind);
    out += ", vals: ";
    append_debug_list(out, r->vals);
    out += " }";
  } else if (const auto* r = response.data()) {
    out += "Data { name: ";
    append_debug_text(out, r->name);
    out += ", vals: ";
    append_debug_list(out, r->vals);
    out += " }";
  } else {
    out += "Continue";
  }
  return out;
}

}  // namespace tw
