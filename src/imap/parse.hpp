#pragma once
// The grammar of server responses, free of I/O: one complete response (its
// lines with their CR LF and the bytes of its literals) in, an ImapResponse
// out, or nothing for a line that is not a usable response. Hostile input
// never throws: nesting is bounded and every literal length is checked
// against the bytes at hand.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tw {

// What a block of `bytes` takes from the heap: the allocator's word beside
// it, rounded up to 16 bytes, at least 32 (glibc's malloc); 0 for no block.
constexpr std::size_t heap_block_bytes(std::size_t bytes) {
  if (bytes == 0) return 0;
  const std::size_t block = (bytes + sizeof(std::size_t) + 15) / 16 * 16;
  return block < 32 ? 32 : block;
}

// What a text of `bytes` takes from the heap when made to measure: nothing
// while it fits in place.
inline std::size_t text_heap_bytes(std::size_t bytes) {
  static const std::size_t in_place = std::string().capacity();
  return bytes <= in_place ? 0 : heap_block_bytes(bytes + 1);
}

// What a string takes from the heap: nothing while its text fits in place.
inline std::size_t heap_bytes(const std::string& text) {
  const char* const inside = reinterpret_cast<const char*>(&text);
  if (text.data() >= inside && text.data() < inside + sizeof(text)) return 0;
  return heap_block_bytes(text.capacity() + 1);
}

// The bytes of a string value: its own copy, or a slice of the response
// buffer it came from, which it keeps alive. Large literals (message bodies)
// are sliced so that parsing them neither copies nor doubles memory.
class ImapBytes {
 public:
  ImapBytes() = default;
  ImapBytes(std::string owned) : v_(std::move(owned)) {}
  ImapBytes(const char* owned) : v_(std::string(owned)) {}
  // `slice` must lie within `*buffer`.
  ImapBytes(std::shared_ptr<const std::string> buffer, std::string_view slice) : v_(Slice{}) {
    auto& s = std::get<Slice>(v_);
    s.offset = slice.data() - buffer->data();
    s.size = slice.size();
    s.buffer = std::move(buffer);
  }

  std::string_view view() const {
    if (const auto* owned = std::get_if<std::string>(&v_)) return *owned;
    const auto& slice = std::get<Slice>(v_);
    return std::string_view(*slice.buffer).substr(static_cast<std::size_t>(slice.offset), slice.size);
  }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  std::string to_string() const { return std::string(view()); }

  // What the bytes take from the heap: an own copy's block, or the whole
  // buffer a slice keeps alive.
  std::size_t memory_held() const {
    if (const auto* owned = std::get_if<std::string>(&v_)) return heap_bytes(*owned);
    return heap_block_bytes(std::get<Slice>(v_).buffer->capacity() + 1);
  }

  // Whether the bytes are a slice of a response's buffer (a large literal).
  bool is_slice() const { return std::holds_alternative<Slice>(v_); }

  bool operator==(const ImapBytes& other) const { return view() == other.view(); }

 private:
  struct Slice {
    std::shared_ptr<const std::string> buffer;
    std::ptrdiff_t offset = 0;
    std::size_t size = 0;
  };
  std::variant<std::string, Slice> v_;
};

class ImapValue {
 public:
  struct Nil {
    bool operator==(const Nil&) const = default;
  };
  struct Atom {
    std::string text;
    bool operator==(const Atom&) const = default;
  };
  // A quoted string (escapes removed) or a literal, as raw bytes.
  struct Str {
    ImapBytes bytes;
    bool operator==(const Str&) const = default;
  };
  struct List {
    std::vector<ImapValue> items;
    bool operator==(const List&) const = default;
  };

  ImapValue(Nil v) : v_(v) {}
  ImapValue(Atom v) : v_(std::move(v)) {}
  ImapValue(Str v) : v_(std::move(v)) {}
  ImapValue(List v) : v_(std::move(v)) {}
  // Builds the kind of value from its fields right in place, e.g. in a
  // vector's emplace_back, sparing the moves of the converting constructors.
  // Compilers without parenthesised aggregate initialisation move once.
  template <typename Kind, typename... Fields>
  explicit ImapValue(std::in_place_type_t<Kind> kind, Fields&&... fields)
#if defined(__cpp_aggregate_paren_init)
      : v_(kind, std::forward<Fields>(fields)...) {}
#else
      : v_(kind, Kind{std::forward<Fields>(fields)...}) {}
#endif

  bool is_nil() const { return std::holds_alternative<Nil>(v_); }
  // The atom's text, or nullptr for another kind of value.
  const std::string* atom() const;
  // The string's bytes, or nullptr for another kind of value.
  const ImapBytes* str() const;
  // The list's items, or nullptr for another kind of value.
  const std::vector<ImapValue>* list() const;

  const std::variant<Nil, Atom, Str, List>& variant() const { return v_; }
  bool operator==(const ImapValue&) const = default;

 private:
  std::variant<Nil, Atom, Str, List> v_;
};

class ImapResponse {
 public:
  // A reply to a command: "A1 OK [code] text".
  struct Tagged {
    std::string tag;
    std::string status;
    std::string code;
    std::string text;
    bool operator==(const Tagged&) const = default;
  };
  // An untagged status line: "* OK [code] text".
  struct Status {
    std::string status;
    std::string code;
    std::string text;
    bool operator==(const Status&) const = default;
  };
  // An untagged line with a number: "* 23 EXISTS", "* 1 FETCH (...)".
  struct Num {
    std::uint32_t n = 0;
    std::string kind;
    std::vector<ImapValue> vals;
    bool operator==(const Num&) const = default;
  };
  // Any other untagged line: "* CAPABILITY ...", "* LIST ...".
  struct Data {
    std::string name;
    std::vector<ImapValue> vals;
    bool operator==(const Data&) const = default;
  };
  // A continuation request: "+ ...".
  struct Continue {
    bool operator==(const Continue&) const = default;
  };

  ImapResponse(Tagged v) : v_(std::move(v)) {}
  ImapResponse(Status v) : v_(std::move(v)) {}
  ImapResponse(Num v) : v_(std::move(v)) {}
  ImapResponse(Data v) : v_(std::move(v)) {}
  ImapResponse(Continue v) : v_(v) {}

  const Tagged* tagged() const { return std::get_if<Tagged>(&v_); }
  const Status* status() const { return std::get_if<Status>(&v_); }
  const Num* num() const { return std::get_if<Num>(&v_); }
  const Data* data() const { return std::get_if<Data>(&v_); }
  bool is_continue() const { return std::holds_alternative<Continue>(v_); }

  const std::variant<Tagged, Status, Num, Data, Continue>& variant() const { return v_; }
  bool operator==(const ImapResponse&) const = default;

 private:
  std::variant<Tagged, Status, Num, Data, Continue> v_;
};

// Lists deeper than this end the parse of the whole response.
inline constexpr std::uint32_t MAX_LIST_DEPTH = 100;

std::optional<ImapResponse> parse_response(std::string_view bytes);
// The same over a response buffer the result may share: literals of at least
// SLICE_MIN_BYTES refer into it instead of being copied.
std::optional<ImapResponse> parse_response(std::shared_ptr<const std::string> bytes);

// The memory the parsed values of one response may take: the heap blocks of
// its value lists and texts (slices of the response's buffer, and the
// response record itself, not counted). A parse that would take more stops
// as soon as it knows, keeping its own scratch space within the bound too,
// and yields nothing with `over` set; `held` is what the values it built take.
struct ParseLimit {
  std::size_t most = std::numeric_limits<std::size_t>::max();
  std::size_t held = 0;
  bool over = false;

  std::size_t left() const { return held < most ? most - held : 0; }
};
std::optional<ImapResponse> parse_response(std::shared_ptr<const std::string> bytes, ParseLimit& limit);

// Below this a copy costs less than sharing the buffer (a reference count
// taken and dropped); above it, e.g. a header block, the copy would also be a
// heap block of its own and a second read of bytes the parse never touched.
inline constexpr std::size_t SLICE_MIN_BYTES = 4096;

// The length announced by a literal marker ("{12}" or "{12+}", then an
// optional CR and LF) that closes `bytes`.
std::optional<std::uint64_t> literal_length_at_end(std::string_view bytes);

// One response being walked by the token reader and the value parser.
struct ResponseCursor {
  std::string_view bytes;
  std::size_t pos = 0;
  std::uint32_t depth = 0;
  // When set, `bytes` views this buffer and large literals may slice it.
  std::shared_ptr<const std::string> buffer;
  // When set, what parse_values may build (scan_values ignores it).
  ParseLimit* limit = nullptr;
};

// The next token (bytes up to a space, CR or LF) after skipping spaces.
std::optional<std::string> next_token(ResponseCursor& cursor);

// The values up to the closing parenthesis of the current level or the end.
std::vector<ImapValue> parse_values(ResponseCursor& cursor);

// One value of a response as the scanner finds it, before any value is built:
// the values of a response lie in one flat array, each list before its items,
// with offsets into the response's bytes instead of copies. Four bytes a
// value: sizes are not kept but found again from the bytes when a value is
// read (token_bytes, list_item_count), so the array of a typical response
// stays well below half the response's size.
struct ImapToken {
  enum Kind : std::uint8_t { nil, atom, quoted, escaped, literal, list };
  static constexpr unsigned KIND_SHIFT = 29;
  static constexpr std::uint32_t OFFSET_MASK = (std::uint32_t{1} << KIND_SHIFT) - 1;

  // Left unset: the scanner sizes its array before it writes the tokens in.
  ImapToken() {}
  constexpr ImapToken(Kind kind, std::uint32_t offset) : packed((std::uint32_t{kind} << KIND_SHIFT) | offset) {}

  // The kind in the top bits; below them the offset of the value's first
  // byte (for a quoted string the one after the opening quote, for a
  // literal the first after its marker's line end) or, for a list, the
  // index of the first token after it and all its items.
  std::uint32_t packed;

  Kind kind() const { return static_cast<Kind>(packed >> KIND_SHIFT); }
  std::uint32_t start() const { return packed & OFFSET_MASK; }
  // The index of the first token after this one (at `index`) and its items.
  std::uint32_t next(std::uint32_t index) const { return kind() == list ? packed & OFFSET_MASK : index + 1; }
};

// Responses past this size are not scanned (offsets share 32 bits with the
// kind); the reader never assembles one (MAX_RESPONSE_BYTES is smaller).
inline constexpr std::size_t MAX_SCANNED_BYTES = ImapToken::OFFSET_MASK;

// The bytes of a scanned atom, quoted string (escapes still in: `escaped`)
// or literal, found again in the response's `bytes` as the scanner found
// them; empty for NIL and a list.
std::string_view token_bytes(std::string_view bytes, ImapToken token);

// The number of items of the list at `index`.
std::size_t list_item_count(const ImapToken* tokens, std::uint32_t index);

// For an untagged "* n KIND ..." response whose KIND is `upper_kind` in any
// case, n, with the cursor after KIND (where parse_response would read the
// values); nothing for any other response.
std::optional<std::uint32_t> read_num_head(ResponseCursor& cursor, std::string_view upper_kind);

// The values up to the closing parenthesis of the current level or the end,
// as tokens appended to `tokens`; returns how many values the level holds.
// Values the same bytes give parse_values, without allocating per value.
// The array grows by what the response's size lets expect, not by doubling;
// a caller that keeps it between responses reuses its space.
std::size_t scan_values(ResponseCursor& cursor, std::vector<ImapToken>& tokens);

// The debug form, e.g. Num { n: 1, kind: "EXISTS", vals: [] }.
std::string debug_form(const ImapResponse& response);
// A server's text as it may appear in an error detail: control, bidi and
// invisible characters escaped as in the debug form, everything else kept.
std::string printable_server_text(std::string_view text);
std::string debug_form(const ImapValue& value);

}  // namespace tw
