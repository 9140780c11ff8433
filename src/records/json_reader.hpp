#pragma once
// Strict one-pass JSON text reader (RFC 8259) with the error texts and
// positions of our data files ("missing field `id` at line 3 column 5").
//
// Typed readers pull tokens straight into records; nothing builds a tree.
// Every failure throws JsonError from inside the reader; the whole-text and
// IPC entry points (records/record.hpp) catch it and hand back the text, so
// nothing escapes to callers. Positions: line from 1; column counts the
// bytes of the line up to and including the byte where the error was found.

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/basic_result.hpp"
#include "records/text.hpp"

namespace tw::json {

// The reader's message. Thrown only inside the JSON layer.
class JsonError : public std::exception {
 public:
  explicit JsonError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A value or the reader's message; what the non-throwing entry points give.
template <typename T>
class [[nodiscard]] JsonResult : public BasicResult<T, JsonError> {
 public:
  using BasicResult<T, JsonError>::BasicResult;

  const std::string& error() const { return this->stored_error().message(); }
};

// How a JSON number classifies: an integer without fraction or exponent that
// fits u64 (or, when negative, i64; minus zero excluded) is an integer;
// everything else is floating point.
enum class NumberClass : std::uint8_t { unsigned_int, negative_int, floating };

struct Number {
  NumberClass cls = NumberClass::unsigned_int;
  std::uint64_t u = 0;  // unsigned_int
  std::int64_t i = 0;   // negative_int
  double f = 0;         // floating
};

// Classifies the text of a number that already passed the JSON grammar.
// Returns false when a floating-point value is out of the double range.
bool classify_number(std::string_view text, Number& out);

// What was found, in the reader's words: "integer `5`", "floating point
// `5.0`", "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);
std::string describe_bool(bool value);

// Error texts shared by the text reader and the IPC decoders.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);

// Nesting: the outermost array or object is level 1; opening level 128 fails.
inline constexpr int MAX_NESTING = 128;

namespace detail {

// Equality of two short runs of bytes (keys) by word loads that may
// overlap, which beats a call to memcmp and a byte loop.
inline bool same_short_bytes(const char* a, const char* b, std::size_t n) {
  const auto load = [](const char* at, auto word) {
    std::memcpy(&word, at, sizeof word);
    return word;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load(a + i, std::uint64_t{}) != load(b + i, std::uint64_t{})) return false;
    return load(a + n - 8, std::uint64_t{}) == load(b + n - 8, std::uint64_t{});
  }
  if (n >= 4)
    return load(a, std::uint32_t{}) == load(b, std::uint32_t{}) &&
           load(a + n - 4, std::uint32_t{}) == load(b + n - 4, std::uint32_t{});
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace detail

class TextReader {
 public:
  explicit TextReader(std::string_view bytes);

  // Skips whitespace; the next byte, or -1 at the end of the text. Our
  // writers put no whitespace between tokens, so a byte above the space
  // character is taken without the loop.
  int peek() {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return static_cast<unsigned char>(*p_);
    return skip_space();
  }
  // The whole-text rule: only whitespace may follow the value.
  void finish();

  // Scalars. Each raises the invalid-type error naming `expected` (or the
  // integer type) when the value at the cursor is of another kind.
  void read_string(std::string& out, std::string_view expected = "a string");
  void read_text(Text& out, std::string_view expected = "a string");
  // The same, taking a copy of `same` when the text is the same as it.
  void read_text(Text& out, const Text& same, std::string_view expected = "a string");
  // The same, through `cache`.
  void read_text(Text& out, TextCache& cache, std::string_view expected = "a string");
  // The decoded text, valid until the next read.
  std::string_view read_string_view(std::string_view expected = "a string");
  bool read_bool();
  // Consumes null and returns true when the value is null.
  bool read_null();
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view type_name);
  std::int64_t read_signed(std::string_view type_name);
  // Any number; `text` receives its bytes. The value must start a number.
  Number read_number(std::string_view* text = nullptr);

  // Containers. begin_* expect the opening bracket at the cursor (the caller
  // peeked it) and count one nesting level; next_* return false at the
  // closing bracket without consuming it; end_* consume the closing bracket,
  // reporting a trailing comma or further values the way a reader of a
  // fixed-length array does.
  void begin_object();
  // Reads the next key (escapes decoded; valid until the next read). The
  // colon is left for expect_colon().
  bool next_key(std::string_view& key);
  // The same, for a reader that expects `likely` next (keys come in the
  // writer's order): when the key's bytes are exactly those of `likely`, it
  // is taken without decoding. `likely` must hold no quote, backslash or
  // control character, which any field name satisfies.
  bool next_key(std::string_view& key, std::string_view likely) {
    // `,"likely"` (`"likely"` first), as our writer puts it, needs no more.
    const std::size_t n = likely.size();
    const std::size_t comma = first_ ? 0 : 1;
    const char* q = p_ + comma;
    if (n != 0 && static_cast<std::size_t>(end_ - p_) >= comma + n + 2 && (first_ || *p_ == ',') && *q == '"' &&
        q[n + 1] == '"' && detail::same_short_bytes(q + 1, likely.data(), n)) {
      key = likely;
      p_ = q + n + 2;
      first_ = false;
      return true;
    }
    return next_key_after_space(key, likely);
  }
  void expect_colon() {
    if (p_ < end_ && *p_ == ':') {
      ++p_;
      return;
    }
    expect_colon_after_space();
  }
  void end_object();
  void begin_array();
  bool next_element() {
    // An element right after the bracket or the comma.
    if (end_ - p_ >= 2) {
      const auto c = static_cast<unsigned char>(first_ ? *p_ : p_[1]);
      if ((first_ || *p_ == ',') && c > ' ' && c != ']') {
        if (!first_) ++p_;
        first_ = false;
        return true;
      }
    }
    return next_element_after_space();
  }
  void end_array();

  // Skips one well-formed value of any depth without recursion and without
  // counting nesting (the value of a key a record does not know).
  void skip_value();

  // The invalid-type error for the value at the cursor.
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  // Failures positioned after the last consumed byte, or at the next byte.
  [[noreturn]] void fail(std::string_view message) const;
  [[noreturn]] void fail_at_next(std::string_view message) const;

  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
  int skip_space();
  bool next_key_after_space(std::string_view& key, std::string_view likely);
  bool next_element_after_space();
  void expect_colon_after_space();
  // Where a string's content ends (at its closing quote), its length once
  // decoded, and whether it holds escapes.
  struct StringScan {
    const char* end;
    std::size_t decoded;
    bool escaped;
  };
  // Checks the rest of a string whose content began at `start` (the cursor
  // may already be past plain bytes) and moves past its closing quote.
  StringScan scan_string_body(const char* start);
  // Reads a whole string value (failing with `expected` on anything else):
  // sets `start` to its content and moves past its closing quote.
  StringScan scan_string(const char*& start, std::string_view expected);
  // The decoded string: a view of the text when it holds no escape, else
  // `scratch` holding the decoded bytes.
  std::string_view parse_string_body(std::string& scratch);
  void skip_string_body();
  std::size_t measure_escape();
  unsigned read_hex4();
  void parse_ident(std::string_view rest);
  std::string_view scan_number();
  std::string describe_next();
  void enter();

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool first_ = false;
  std::string scratch_;
  std::vector<char> skip_stack_;
};

}  // namespace tw::json
