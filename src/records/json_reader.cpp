/*
 * Reads JSON from a text buffer with one forward-moving cursor, p_, and builds the error messages
 * that go with it. A failed read throws JsonError with the line and column taken from the cursor,
 * which is why many steps move it just before failing. The caller walks containers: begin, then
 * next key, colon and value, or next element, until the answer is false, then end; depth_ and
 * first_ carry the state between these calls. Strings take two passes, one that checks and
 * measures and one that decodes without checking. Numbers are cut out as tokens first and then
 * classed as unsigned, negative or floating.
 */
#include "records/json_reader.hpp"

#include <locale.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/json_writer.hpp"
#include "records/unicode.hpp"

namespace tw::json {
namespace {

// Bytes a string may hold as they are: printable ASCII other than the
// quotation mark and the backslash and, with `WithHigh`, every byte from 0x80
// up (what a reader that does not check the characters passes over).
template <bool WithHigh>
constexpr auto make_plain() {
  // A struct around the array, because a function cannot return a bare array.
  struct Table {
    bool c[256];
  } t{};
  // The index is an int because the upper bound 0x100 does not fit in a byte. With the bound at
  // 0x80, bytes from there up stay false, so the scan stops at them and their UTF-8 can be
  // checked.
  for (int i = 0x20; i < (WithHigh ? 0x100 : 0x80); ++i) t.c[i] = true;
  t.c[static_cast<unsigned char>('"')] = false;
  t.c[static_cast<unsigned char>('\\')] = false;
  return t;
}
template <bool WithHigh>
constexpr auto PLAIN = make_plain<WithHigh>();

// Advances over plain bytes, eight at a time where it can: a word is plain
// when no byte is below 0x20, none is '"' or '\\', and (unless `WithHigh`)
// none has the high bit.
template <bool WithHigh>
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen at a time where the target has the vector unit.
  const __m128i quote16 = _mm_set1_epi8('"');
  const __m128i backslash16 = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  // The guard keeps each load inside the text; the shorter loops below take the remaining bytes.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, a byte below 0x20 or one with the high bit; unsigned, only the former.
    const __m128i low = WithHigh ? _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v)
                                 : _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, backslash16)), low);
    // One bit per byte, the first byte lowest, so the count of trailing zeros is the offset of the
    // first special byte: for `abc"` bit 3 is the lowest one set and the result is p + 3.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t v;
    // Copying through memcpy allows any alignment of p.
    std::memcpy(&v, p, 8);
    // The XOR turns a matching byte into zero, which the next step can detect.
    const std::uint64_t quote = v ^ (ones * '"');
    const std::uint64_t backslash = v ^ (ones * '\\');
    // Each term raises the high bit of a byte that matches. A zero byte gives (0x00 - 1) & ~0x00 =
    // 0xFF, flagged; 'a' against the quotation mark gives 0x43, and 0x42 & 0xBC has no high bit.
    // In the first term, `& ~v` keeps bytes from 0x80 up from counting as below 0x20.
    std::uint64_t special = ((v - ones * 0x20) & ~v) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
    if constexpr (!WithHigh) special |= v;
    // Borrows only run towards later bytes, so the lowest flagged byte is
    // the first one that needs a closer look.
    if (special & highs) return p + (std::countr_zero(special & highs) >> 3);
    p += 8;
  }
  while (p < end && PLAIN<WithHigh>.c[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Takes an int so that the -1 for the end of the text can be passed in and is simply not a digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Gives -1 for anything but a hex digit; read_hex4 turns that into an error, while decode_escaped
// relies on it having been ruled out.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the content of a string that scan_string_body accepted, escapes
// decoded, at `to` (which has room for its decoded length).
void decode_escaped(const char* from, const char* end, char* to) {
  const auto hex4 = [](const char* at) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 4) | static_cast<std::uint32_t>(hex_value(at[i]));
    return n;
  };
  for (;;) {
    // Each turn copies the run before the next backslash in one go and then decodes that single
    // escape; the run without a backslash after it is the last.
    const auto* backslash = static_cast<const char*>(std::memchr(from, '\\', static_cast<std::size_t>(end - from)));
    const char* run_end = backslash ? backslash : end;
    std::memcpy(to, from, static_cast<std::size_t>(run_end - from));
    to += run_end - from;
    if (!backslash) return;
    from = backslash + 2;
    switch (backslash[1]) {
      case 'b':
        *to++ = '\b';
        break;
      case 'f':
        *to++ = '\f';
        break;
      case 'n':
        *to++ = '\n';
        break;
      case 'r':
        *to++ = '\r';
        break;
      case 't':
        *to++ = '\t';
        break;
      case 'u': {
        std::uint32_t cp = hex4(from);
        from += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(from + 2) - 0xDC00);
          from += 6;
        }
        to = write_utf8(to, cp);
        break;
      }
      default:  // '"', '\\' and '/' stand for themselves
        *to++ = backslash[1];
    }
  }
}

// strtod in the C locale: the process locale (set by the toolkit) may use a
// decimal comma.
double parse_double(std::string_view text) {
  // Created on the first call and kept for the life of the process, so later calls pay nothing for
  // it.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminating NUL, which a view into the text does not have.
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// The shortest round-trip digits, laid out without an exponent and with a
// decimal point always present: 5.0, -0.0, 18446744073709552000.0, 0.001.
std::string format_float(double value) {
  char buf[64];
  // Scientific form separates the digits from the exponent, so the point can be placed by hand.
  // The value must be finite, since the split below looks for the 'e'.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  // atoi accepts the plus sign of "e+19", which from_chars would refuse.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out = sign;
  // For 0.001 the text is 1e-03, so point is -2 and two zeros go between "0." and the digit. For
  // 1.8446744073709552e+19 there are 17 digits and point is 20, so three zeros follow them before
  // ".0".
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

// Expects a token that already has the form of a JSON number. Integers are tried first; what has a
// fraction or exponent, or fits neither 64-bit integer class, becomes floating. So
// 18446744073709551616 is accepted as a rounded double, while 1e999 becomes infinite and gives
// false.
bool classify_number(std::string_view text, Number& out) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t magnitude = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (res.ec == std::errc{}) {
      constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
      if (!negative) {
        out.cls = NumberClass::unsigned_int;
        out.u = magnitude;
        return true;
      }
      // "-0" is left to the floating branch, because an integer would lose its sign.
      if (magnitude != 0 && magnitude <= min_magnitude) {
        out.cls = NumberClass::negative_int;
        // 2^63 has no positive int64 counterpart to negate, so the lowest value is given directly.
        out.i = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
  }
  out.cls = NumberClass::floating;
  out.f = parse_double(text);
  return std::isfinite(out.f);
}

std::string describe_number(const Number& number) {
  switch (number.cls) {
    case NumberClass::unsigned_int:
      return "integer `" + std::to_string(number.u) + "`";
    case NumberClass::negative_int:
      return "integer `" + std::to_string(number.i) + "`";
    case NumberClass::floating:
      break;
  }
  return "floating point `" + format_float(number.f) + "`";
}

// Makes the text fit on one line of a message: quotes, backslashes and control characters are
// escaped, while bytes from 0x80 up pass through unchanged.
std::string describe_string(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "string \"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += HEX[c >> 4];
          out += HEX[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

// For a value of the wrong kind, such as 1.5 where an integer is wanted; `found` is text in the
// style of the describe functions.
std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

// For a value of the right kind that lies outside the accepted range, such as -1 for an unsigned
// field.
std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(length) + ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out += '`';
  return out;
}

// `names` is read for `count` entries and not touched when that is zero. The wording depends on
// the count: two names are joined with "or", three or more are listed after "one of".
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  std::string out = "unknown variant `";
  out += name;
  out += "`, ";
  if (count == 0) {
    out += "there are no variants";
    return out;
  }
  out += "expected ";
  if (count == 1) {
    out += '`';
    out += names[0];
    out += '`';
  } else if (count == 2) {
    out += '`';
    out += names[0];
    out += "` or `";
    out += names[1];
    out += '`';
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ", ";
      out += '`';
      out += names[i];
      out += '`';
    }
  }
  return out;
}

// Keeps pointers into `bytes` and copies nothing, so the buffer must outlive the reader and the
// views it hands out.
TextReader::TextReader(std::string_view bytes)
    : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

int TextReader::skip_space() {
  while (p_ < end_ && is_space(*p_)) ++p_;
  // The cast to unsigned keeps a byte such as 0xFF apart from the -1 that marks the end.
  return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
}

// Called once the outermost value has been read.
void TextReader::finish() {
  if (peek() != -1) fail_at_next("trailing characters");
}

void TextReader::fail_at(std::size_t index, std::string_view message) const {
  std::size_t line = 1;
  const char* line_start = begin_;
  const char* stop = begin_ + index;
  for (const char* q = begin_; q < stop; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  std::string text(message);
  text += " at line " + std::to_string(line) + " column " + std::to_string(stop - line_start);
  throw JsonError(std::move(text));
}

// The column names the last byte consumed, so callers step over an offending byte before calling
// this.
void TextReader::fail(std::string_view message) const {
  fail_at(offset(), message);
}

// Reports the byte under the cursor as if it had been consumed; at the end of the text the
// position stays at the end.
void TextReader::fail_at_next(std::string_view message) const {
  fail_at(std::min(offset() + 1, static_cast<std::size_t>(end_ - begin_)), message);
}

// The caller has already consumed the first letter. The wrong byte is consumed before the failure,
// so "nulx" is reported at column 4.
void TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) fail("EOF while parsing a value");
    if (*p_++ != expected) fail("expected ident");
  }
}

unsigned TextReader::read_hex4() {
  if (end_ - p_ < 4) {
    // Moves to the end so that the error position is where the text stops, not where the digits
    // began.
    p_ = end_;
    fail("EOF while parsing a string");
  }
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(*p_++);
    if (v < 0) fail("invalid escape");
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return n;
}

// Checks the escape after a backslash and gives the length of what it
// decodes to; decode_escaped later writes it without checking again.
std::size_t TextReader::measure_escape() {
  if (p_ == end_) fail("EOF while parsing a string");
  switch (*p_++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return 1;
    case 'u':
      break;
    default:
      fail("invalid escape");
  }
  // A code unit outside the surrogate range stands for itself; a first half must be followed at
  // once by an escaped second half.
  const std::uint32_t cp = read_hex4();
  // A second half with no first half before it.
  if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (p_ == end_) fail("EOF while parsing a string");
      if (*p_++ != expected) fail("unexpected end of hex escape");
    }
    const std::uint32_t low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
    // A surrogate pair encodes 0x10000 to 0x10FFFF, which takes four bytes in UTF-8.
    return 4;
  }
  return utf8_length(cp);
}

// `start` is the first content byte, while the cursor may already be further on over plain bytes.
// On success the cursor is past the closing quote and the result's end is on it. The decoded size
// is the raw length minus what the escapes save.
TextReader::StringScan TextReader::scan_string_body(const char* start) {
  std::size_t saved = 0;  // bytes the escapes lose when decoded
  bool escaped = false;
  for (;;) {
    p_ = skip_plain<false>(p_, end_);
    if (p_ == end_) fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      const char* stop = p_++;
      return {stop, static_cast<std::size_t>(stop - start) - saved, escaped};
    }
    if (c == '\\') {
      escaped = true;
      const char* at = p_++;
      const std::size_t decoded = measure_escape();
      saved += static_cast<std::size_t>(p_ - at) - decoded;
      continue;
    }
    // Quote and backslash are dealt with above and other ASCII is plain, so what passes this test
    // is a byte from 0x80 up.
    if (c < 0x20) {
      ++p_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Two-byte sequences (most accented Latin letters) without the call.
    if (c >= 0xC2 && c <= 0xDF && end_ - p_ >= 2 && (static_cast<unsigned char>(p_[1]) & 0xC0) == 0x80) {
      p_ += 2;
      continue;
    }
    std::size_t invalid = 0;
    const std::size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                          reinterpret_cast<const unsigned char*>(end_), invalid);
    if (len == 0) {
      // Moves over the part that utf8_sequence measured as invalid, which sets the reported
      // column.
      p_ += invalid;
      fail("invalid unicode code point");
    }
    p_ += len;
  }
}

// Expects the cursor just past the opening quote. Without escapes the view points into the text
// itself; with escapes it points into `scratch` and holds until that string is next changed.
std::string_view TextReader::parse_string_body(std::string& scratch) {
  const char* start = p_;
  const StringScan scan = scan_string_body(start);
  if (!scan.escaped) return std::string_view(start, scan.decoded);
  scratch.resize(scan.decoded);
  decode_escaped(start, scan.end, scratch.data());
  return scratch;
}

// The value of an ignored key only has to be well-formed: escapes and
// control characters are checked, the characters themselves are not.
void TextReader::skip_string_body() {
  for (;;) {
    p_ = skip_plain<true>(p_, end_);
    if (p_ == end_) fail("EOF while parsing a string");
    const char c = *p_++;
    if (c == '"') return;
    // skip_plain<true> stops at a quote, a backslash or a byte below 0x20, so the third is what
    // remains.
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (p_ == end_) fail("EOF while parsing a string");
    switch (*p_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        read_hex4();
        break;
      default:
        fail("invalid escape");
    }
  }
}

// The cursor must be on a byte, since it is read without an end check. Only the form is checked;
// the size is left to classify_number.
std::string_view TextReader::scan_number() {
  const char* start = p_;
  if (*p_ == '-') ++p_;
  if (p_ == end_) fail("EOF while parsing a value");
  if (*p_ == '0') {
    // A leading zero stands alone: "0" and "0.5" pass, "01" fails at column 2.
    ++p_;
    if (p_ < end_ && is_digit(*p_)) fail_at_next("invalid number");
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    ++p_;
    fail("invalid number");
  }
  if (p_ < end_ && *p_ == '.') {
    // At least one digit must follow the point, so "1." is an error.
    ++p_;
    if (p_ == end_) fail_at_next("EOF while parsing a value");
    if (!is_digit(*p_)) fail_at_next("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) fail("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      fail("invalid number");
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return std::string_view(start, static_cast<std::size_t>(p_ - start));
}

// `text`, when given, receives a view of the digits as they stand in the input.
Number TextReader::read_number(std::string_view* text) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) fail_invalid_type("a number");
  const std::string_view token = scan_number();
  Number number;
  if (!classify_number(token, number)) fail("number out of range");
  if (text) *text = token;
  return number;
}

// Scalars are consumed, but a bracket is left under the cursor, and this decides the column that
// fail_invalid_type reports. A malformed scalar throws its own syntax error in place of the type
// error. The branches without a return end in a throw.
std::string TextReader::describe_next() {
  switch (peek()) {
    case -1:
      fail_at_next("EOF while parsing a value");
    case 'n':
      read_null();
      return "null";
    case 't':
    case 'f':
      return describe_bool(read_bool());
    case '"':
      ++p_;
      return describe_string(parse_string_body(scratch_));
    case '[':
      return "sequence";
    case '{':
      return "map";
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return describe_number(read_number());
    default:
      fail_at_next("expected value");
  }
}

void TextReader::fail_invalid_type(std::string_view expected) {
  // Must come before the failure, because it moves the cursor: for `true` where a number is
  // expected the error is at column 4, the end of the word.
  const std::string found = describe_next();
  fail(invalid_type(found, expected));
}

// The view may point into scratch_, so copy it before reading another key or string from this
// reader.
std::string_view TextReader::read_string_view(std::string_view expected) {
  if (peek() != '"') fail_invalid_type(expected);
  ++p_;
  return parse_string_body(scratch_);
}

TextReader::StringScan TextReader::scan_string(const char*& start, std::string_view expected) {
  if (peek() != '"') fail_invalid_type(expected);
  start = ++p_;
  // Plain ASCII up to the closing quote is the common case.
  p_ = skip_plain<false>(p_, end_);
  if (p_ < end_ && *p_ == '"') {
    const StringScan scan{p_, static_cast<std::size_t>(p_ - start), false};
    ++p_;
    return scan;
  }
  // Checking goes on from where the plain run stopped, but the length is still measured from
  // `start`.
  return scan_string_body(start);
}

// One allocation at most: a string without escapes is copied once from the
// text; one with escapes is measured while it is checked and then decoded
// straight into `out`, sized to the decoded length. Plain strings keep
// assign's sizes (an empty string's buffer grows to twice its inline
// capacity): exact sizes there shifted the heap's layout so that the
// allocator trimmed and page-faulted it back on every read of a large cache.
void TextReader::read_string(std::string& out, std::string_view expected) {
  const char* start = nullptr;
  const StringScan scan = scan_string(start, expected);
  if (!scan.escaped) {
    out.assign(start, scan.decoded);
    return;
  }
  if (scan.decoded > out.capacity()) {
    // Growing `out` with resize would first carry over old content that is about to be
    // overwritten.
    std::string fresh(scan.decoded, '\0');
    out.swap(fresh);
  } else {
    out.resize(scan.decoded);
  }
  // Writes exactly scan.decoded bytes, which is why `out` gets its size first.
  decode_escaped(start, scan.end, out.data());
}

// As read_string, into a block of exactly the decoded size.
void TextReader::read_text(Text& out, std::string_view expected) { read_text(out, Text(), expected); }

// Strings without escapes are looked up by their bytes in the text. Those with escapes do not
// stand there in decoded form, so they are built directly and bypass the cache.
void TextReader::read_text(Text& out, TextCache& cache, std::string_view expected) {
  const char* start = nullptr;
  const StringScan scan = scan_string(start, expected);
  if (!scan.escaped) {
    out = cache.get(std::string_view(start, scan.decoded));
    return;
  }
  out = Text::filled(scan.decoded, [&](char* bytes) { decode_escaped(start, scan.end, bytes); });
}

// `same` is a text the string may well equal. If it does, `out` is assigned from it and not built
// from the bytes; the sizes are compared first as the cheaper test.
void TextReader::read_text(Text& out, const Text& same, std::string_view expected) {
  const char* start = nullptr;
  const StringScan scan = scan_string(start, expected);
  if (!scan.escaped) {
    const std::string_view text(start, scan.decoded);
    if (text.size() == same.size() && text == same.view()) {
      out = same;
    } else {
      out = Text(text);
    }
    return;
  }
  out = Text::filled(scan.decoded, [&](char* bytes) { decode_escaped(start, scan.end, bytes); });
}

bool TextReader::read_bool() {
  switch (peek()) {
    case 't':
      ++p_;
      parse_ident("rue");
      return true;
    case 'f':
      ++p_;
      parse_ident("alse");
      return false;
    default:
      fail_invalid_type("a boolean");
  }
}

// When the next byte is not 'n' nothing of the value is consumed, so the caller can go on to read
// it as another type.
bool TextReader::read_null() {
  if (peek() != 'n') return false;
  ++p_;
  parse_ident("ull");
  return true;
}

std::uint64_t TextReader::read_unsigned(std::uint64_t max, std::string_view type_name) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) fail_invalid_type(type_name);
  // Plain digits that fit: no need to classify the token.
  if (c != '-' && (c != '0' || end_ - p_ < 2 || !is_digit(p_[1]))) {
    // A separate pointer leaves the cursor at the token's start, so read_number can begin again if
    // this path gives up.
    const char* q = p_;
    std::uint64_t v = 0;
    // The bound is 1844674407370955160; times ten plus nine that is 18446744073709551609, which
    // still fits. A longer run stops with a digit left over and takes the slower path, as
    // 18446744073709551615 does.
    while (q < end_ && is_digit(*q) && v <= (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
      v = v * 10 + static_cast<std::uint64_t>(*q++ - '0');
    // A point or exponent means a float, and a value above `max` needs an error; both go through
    // read_number below.
    if ((q == end_ || (!is_digit(*q) && *q != '.' && *q != 'e' && *q != 'E')) && v <= max) {
      p_ = q;
      return v;
    }
  }
  const Number n = read_number();
  // The class comes from the spelling, so 5.0 is an invalid type although it is whole. -1, or 300
  // with a `max` of 255, is an invalid value.
  if (n.cls == NumberClass::floating) fail(invalid_type(describe_number(n), type_name));
  if (n.cls == NumberClass::negative_int || n.u > max) fail(invalid_value(describe_number(n), type_name));
  return n.u;
}

std::int64_t TextReader::read_signed(std::string_view type_name) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) fail_invalid_type(type_name);
  const Number n = read_number();
  if (n.cls == NumberClass::floating) fail(invalid_type(describe_number(n), type_name));
  // Always in range, since classify_number makes anything below the int64 minimum floating.
  if (n.cls == NumberClass::negative_int) return n.i;
  if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    fail(invalid_value(describe_number(n), type_name));
  return static_cast<std::int64_t>(n.u);
}

// The cursor must be on the opening bracket, which is stepped over without being looked at. The
// depth is tested before it is raised, so depth_ stays below MAX_NESTING. first_ says that no
// entry has been read yet and hence no comma is due.
void TextReader::enter() {
  if (depth_ + 1 >= MAX_NESTING) fail_at_next("recursion limit exceeded");
  ++depth_;
  ++p_;
  first_ = true;
}

void TextReader::begin_object() {
  enter();
}
void TextReader::begin_array() {
  enter();
}

// An empty `likely` switches the shortcut off.
bool TextReader::next_key(std::string_view& key) { return next_key_after_space(key, {}); }

// Gives false on the closing brace and leaves it for end_object. `likely` is the key the caller
// expects next.
bool TextReader::next_key_after_space(std::string_view& key, std::string_view likely) {
  int c = peek();
  if (c == '}') return false;
  if (c == ',' && !first_) {
    ++p_;
    c = peek();
  } else if (c == -1) {
    fail_at_next("EOF while parsing an object");
  } else if (!first_) {
    fail_at_next("expected `,` or `}`");
  }
  first_ = false;
  if (c == '"') {
    ++p_;
    const std::size_t n = likely.size();
    // Tests the closing quote first: for "id" byte 2 must be the quotation mark, which rules out
    // keys of most other lengths at once. The length test keeps that byte inside the text.
    if (n != 0 && static_cast<std::size_t>(end_ - p_) > n && p_[n] == '"') {
      if (detail::same_short_bytes(p_, likely.data(), n)) {
        // The view then points at the caller's own bytes, not into the text or scratch_.
        key = likely;
        p_ += n + 1;
        return true;
      }
    }
    key = parse_string_body(scratch_);
    return true;
  }
  // A brace directly after the opening one has returned false above, so this one follows a comma.
  if (c == '}') fail_at_next("trailing comma");
  if (c == -1) fail_at_next("EOF while parsing a value");
  fail_at_next("key must be a string");
}

void TextReader::expect_colon_after_space() {
  const int c = peek();
  if (c == ':') {
    ++p_;
    return;
  }
  fail_at_next(c == -1 ? "EOF while parsing an object" : "expected `:`");
}

// For use after next_key has given false; a caller that stops earlier gets an error here.
void TextReader::end_object() {
  const int c = peek();
  if (c != '}') fail_at_next(c == -1 ? "EOF while parsing an object" : "trailing characters");
  ++p_;
  --depth_;
  // The closed container was itself an entry of its parent, so a comma is due there next.
  first_ = false;
}

// Gives false on the closing bracket and leaves it for end_array; on true the cursor is at the
// element's first byte.
bool TextReader::next_element_after_space() {
  int c = peek();
  if (c == ']') return false;
  if (c == ',' && !first_) {
    ++p_;
    c = peek();
  } else if (c == -1) {
    fail_at_next("EOF while parsing a list");
  } else if (!first_) {
    fail_at_next("expected `,` or `]`");
  }
  first_ = false;
  if (c == ']') fail_at_next("trailing comma");
  if (c == -1) fail_at_next("EOF while parsing a value");
  return true;
}

void TextReader::end_array() {
  const int c = peek();
  if (c == ']') {
    ++p_;
    --depth_;
    first_ = false;
    return;
  }
  if (c == ',') {
    // A caller may want fewer elements than there are. Looking past the comma tells `[1,]` from an
    // array with more elements.
    ++p_;
    fail_at_next(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  fail_at_next(c == -1 ? "EOF while parsing a list" : "trailing characters");
}

// Walks nested values in a loop, with the open brackets in skip_stack_, so nesting uses no call
// stack and is not counted in depth_. In `[1,2]` the bracket is pushed, 1 is scanned, the bracket
// is popped, the comma seen and the bracket pushed again; after 2 the closing bracket finds the
// stack empty and ends the walk.
void TextReader::skip_value() {
  skip_stack_.clear();
  bool after_comma = false;
  for (;;) {
    // Zero after a scalar, otherwise the bracket just opened.
    char frame = 0;
    switch (peek()) {
      case -1:
        fail_at_next("EOF while parsing a value");
      case 'n':
        read_null();
        break;
      case 't':
      case 'f':
        read_bool();
        break;
      case '"':
        ++p_;
        skip_string_body();
        break;
      case '[':
        ++p_;
        frame = '[';
        break;
      case '{':
        ++p_;
        frame = '{';
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        scan_number();
        break;
      case ']':
      case '}':
        // Reached when a closing bracket stands where a value must begin, as in `[1,]`; an empty
        // container is closed further down.
        if (after_comma) fail_at_next("trailing comma");
        [[fallthrough]];
      default:
        fail_at_next("expected value");
    }
    // False right after an opening bracket, so `[,1]` is refused.
    bool accept_comma = false;
    if (!frame) {
      // A scalar outside any container was the whole value.
      if (skip_stack_.empty()) break;
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    }
    // Close every container that ends here; stop at the next element.
    bool done = false;
    for (;;) {
      const int c = peek();
      const char close = frame == '[' ? ']' : '}';
      if (c == ',' && accept_comma) {
        ++p_;
        after_comma = true;
        break;
      }
      if (c == close) {
        ++p_;
        if (skip_stack_.empty()) {
          done = true;
          break;
        }
        // Closing a container completes a value in its parent, which may now see a comma or its
        // own end; `[[1]]` closes both levels in this loop.
        frame = skip_stack_.back();
        skip_stack_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c == -1) fail_at_next(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) fail_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      after_comma = false;
      break;
    }
    if (done) break;
    // The key and colon are read here, so the next turn of the outer loop meets just a value, as
    // it does in an array.
    if (frame == '{') {
      const int c = peek();
      if (c == '"') {
        ++p_;
        skip_string_body();
      } else if (c == '}' && after_comma) {
        fail_at_next("trailing comma");
      } else {
        fail_at_next(c == -1 ? "EOF while parsing an object" : "key must be a string");
      }
      const int colon = peek();
      if (colon != ':') fail_at_next(colon == -1 ? "EOF while parsing an object" : "expected `:`");
      ++p_;
      after_comma = false;
    }
    skip_stack_.push_back(frame);
  }
  first_ = false;
}

}  // namespace tw::json
