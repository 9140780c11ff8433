// The one-pass reader of FETCH responses (fetch.hpp): the record read
// straight from the bytes for the shapes servers send, with the token scan
// as the answer to everything else.

#include <bit>
#include <cstring>
#include <limits>

#include "imap/body_structure_rules.hpp"
#include "imap/byte_scan.hpp"
#include "imap/fetch.hpp"
#include "imap/mailbox.hpp"
#include "imap/text.hpp"
#include "imap/value_view.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tw {

namespace {

using byte_scan::atom_end;
using byte_scan::is_nil_at;
using byte_scan::quoted_end;

// One value as the one-pass reader meets it: atoms, strings without escapes
// and literals (only an item value may be one) viewed in the response's bytes.
struct DirectValue {
  enum Kind : std::uint8_t { nil, atom, quoted, literal, list } kind = nil;
  std::string_view bytes;
  bool has_attachments = false;  // for a list: what body_rules::facts finds
};

// What body_rules::search needs to know of a list whose items are being
// read, gathered item by item so that no item is visited twice. Only the
// lists that can matter are watched closely: one whose first item is
// "attachment" or "application", and, below an "application" list, its third
// item (does it name a file?) and its items from the eighth on (is one an
// inline disposition?). No member initialisers: the reader's stack of them
// is left unset and each one zeroed as its list opens.
struct ListFacts {
  enum Role : std::uint8_t { other, attachment, application };
  std::uint32_t count;
  Role role;
  bool second_text;
  bool third_names_file;
  bool inline_disposition;
  bool tracks_names;   // the third item of an "application" list
  bool tracks_inline;  // an item from the eighth on of one
  bool first_inline;
  bool key_is_name;  // the last item at a key position reads "name" (is_name_key)
  bool names_file;   // ... and a value followed it

  // A list opening as the next item of this one.
  void open_inner(ListFacts& inner) const {
    inner = ListFacts{};
    if (role == application) {
      inner.tracks_names = count == 2;
      inner.tracks_inline = count >= 7;
    }
  }

  [[gnu::always_inline]] void add_text(std::string_view text) {
    const std::uint32_t index = count++;
    if (index == 0) {
      if (text.size() == 10 && same_text_ignoring_case(text, "attachment")) role = attachment;
      if (text.size() == 11 && same_text_ignoring_case(text, "application")) role = application;
      if (tracks_inline) first_inline = same_text_ignoring_case(text, "inline");
    } else if (index == 1) {
      second_text = true;
    }
    if (tracks_names) [[unlikely]]
      key_or_value(index, body_rules::is_name_key(text));
  }
  [[gnu::always_inline]] void add_nil() {
    const std::uint32_t index = count++;
    if (tracks_names) [[unlikely]]
      key_or_value(index, false);
  }
  void add_list(const ListFacts& inner) {
    const std::uint32_t index = count++;
    if (role == application) {
      if (index == 2) third_names_file = inner.names_file;
      if (index >= 7 && inner.first_inline) inline_disposition = true;
    }
    if (tracks_names) key_or_value(index, false);
  }

  bool shows_attachment() const {
    if (role == attachment) return count >= 2 && !second_text;
    return role == application && count >= 7 && third_names_file && !inline_disposition;
  }

 private:
  void key_or_value(std::uint32_t index, bool reads_name) {
    if (index % 2 == 0) {
      key_is_name = reads_name;
    } else if (key_is_name) {
      names_file = true;
    }
  }
};

// Far below the grammar's own depth limit, so that nothing this reader
// accepts comes near the point where the token scan abandons a response.
constexpr std::size_t DIRECT_DEPTH = 32;

#if defined(__SSE2__)
// For a block of 64 bytes: the bytes the skim below needs to find, and the
// ones it cannot read ('\\', '[', ']', '{' and control bytes up to CR).
struct BlockMasks {
  std::uint64_t quote = 0, open = 0, close = 0, space = 0, odd = 0, letter_a = 0;
};

// '[', '\\' and ']' are three bytes in a row, and control bytes lie below
// CR: each set is one subtraction or none and an unsigned compare.
// Each way of finding them comes with its own prefix XOR (which bytes lie
// inside a string), and the skim below is built once for each.
struct Sse2Blocks {
  static BlockMasks masks(const char* block) {
    BlockMasks m;
    for (unsigned i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
      const auto bits = [i](__m128i eq) {
        return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(eq))) << (16 * i);
      };
      m.quote |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
      m.open |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('(')));
      m.close |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(')')));
      m.space |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
      m.letter_a |= bits(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a')));
      const __m128i from_bracket = _mm_sub_epi8(v, _mm_set1_epi8('['));
      const __m128i brackets = _mm_cmpeq_epi8(_mm_min_epu8(from_bracket, _mm_set1_epi8(2)), from_bracket);
      const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8('\r')), v);
      m.odd |= bits(_mm_or_si128(_mm_or_si128(brackets, controls), _mm_cmpeq_epi8(v, _mm_set1_epi8('{'))));
    }
    return m;
  }
  // Bit i set when an odd number of the bits up to i are.
  static std::uint64_t prefix_xor(std::uint64_t bits) {
    for (unsigned shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
    return bits;
  }
};

// The same, 32 bytes to a step, and the prefix XOR as one carry-less
// multiplication, where the processor has AVX2 and PCLMULQDQ. Inlined only
// into the skim built for them.
struct Avx2Blocks {
  [[gnu::target("avx2")]] static BlockMasks masks(const char* block) {
    BlockMasks m;
    for (unsigned i = 0; i < 2; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * i));
      const __m256i from_bracket = _mm256_sub_epi8(v, _mm256_set1_epi8('['));
      const __m256i brackets =
          _mm256_cmpeq_epi8(_mm256_min_epu8(from_bracket, _mm256_set1_epi8(2)), from_bracket);
      const __m256i controls = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8('\r')), v);
      const __m256i odd =
          _mm256_or_si256(_mm256_or_si256(brackets, controls), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('{')));
      const unsigned shift = 32 * i;
      // (A lambda here would not take the function's target.)
#define TW_BITS(eq) (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(eq))} << shift)
      m.quote |= TW_BITS(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')));
      m.open |= TW_BITS(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('(')));
      m.close |= TW_BITS(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(')')));
      m.space |= TW_BITS(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
      m.letter_a |= TW_BITS(_mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a')));
      m.odd |= TW_BITS(odd);
#undef TW_BITS
    }
    return m;
  }
  [[gnu::target("pclmul")]] static std::uint64_t prefix_xor(std::uint64_t bits) {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  }
  static bool usable() {
    static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    return usable;
  }
};

// The same with AVX-512BW, whose compares give the 64-bit masks directly.
struct Avx512Blocks {
  [[gnu::target("avx512f,avx512bw")]] static BlockMasks masks(const char* block) {
    const __m512i v = _mm512_loadu_si512(block);
    BlockMasks m;
    m.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
    m.open = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('('));
    m.close = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(')'));
    m.space = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
    m.odd = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('[')), _mm512_set1_epi8(2)) |
            _mm512_cmple_epu8_mask(v, _mm512_set1_epi8('\r')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('{'));
    m.letter_a = _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
    return m;
  }
  static std::uint64_t prefix_xor(std::uint64_t bits) { return Avx2Blocks::prefix_xor(bits); }
  static bool usable() {
    static const bool usable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("pclmul");
    return usable;
  }
};
#endif

// The FETCH items a record keeps, told by name.
enum class Item : std::uint8_t { uid, flags, size, date, structure, body, other, unreadable };

Item item_named(std::string_view name) {
  if (same_text_ignoring_case(name, "UID")) return Item::uid;
  if (same_text_ignoring_case(name, "FLAGS")) return Item::flags;
  if (same_text_ignoring_case(name, "RFC822.SIZE")) return Item::size;
  if (same_text_ignoring_case(name, "INTERNALDATE")) return Item::date;
  if (same_text_ignoring_case(name, "BODYSTRUCTURE")) return Item::structure;
  if (starts_with_ignoring_case(name, "BODY[")) return Item::body;
  return Item::other;
}

class DirectReader {
 public:
  explicit DirectReader(std::string_view bytes) : bytes_(bytes), data_(bytes.data()), n_(bytes.size()) {}

  std::size_t pos = 0;

  // Spaces only: a line end outside a literal's marker is left to the scan.
  void skip_spaces() {
    while (pos < n_ && data_[pos] == ' ') ++pos;
  }
  bool at(char c) const { return pos < n_ && data_[pos] == c; }

  // An atom, NIL or a string without escapes at `pos`; false at anything else.
  bool read_scalar(DirectValue& value) {
    if (pos >= n_) return false;
    const char c = data_[pos];
    if (c == '"') {
      bool escaped = false;
      const std::size_t end = quoted_end(bytes_, pos + 1, escaped);
      if (escaped || end >= n_) return false;
      value.kind = DirectValue::quoted;
      value.bytes = bytes_.substr(pos + 1, end - pos - 1);
      pos = end + 1;
      return true;
    }
    if (c == ' ' || c == '(' || c == ')' || c == '{' || c == '\r' || c == '\n') return false;
    const std::size_t end = short_atom_end(pos);
    value.kind = end - pos == 3 && is_nil_at(data_ + pos) ? DirectValue::nil : DirectValue::atom;
    value.bytes = bytes_.substr(pos, end - pos);
    pos = end;
    return true;
  }

  // section_atom_end, for the short atoms of a FETCH response (numbers,
  // flags) in one step: of the next sixteen bytes, those below '*' (every
  // byte that ends an atom is one) and the brackets are found at once, and
  // only they are looked up. An atom with a bracket, or longer, goes on the
  // long way.
  std::size_t short_atom_end(std::size_t at) const {
#if defined(__SSE2__)
    if (at + 16 <= n_) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + at));
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8('*' - 1)), v);
      const __m128i brackets = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('[')), _mm_cmpeq_epi8(v, _mm_set1_epi8(']')));
      for (auto marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, brackets))); marks != 0;
           marks &= marks - 1) {
        const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(marks));
        const auto kind = byte_scan::TABLES.atom[static_cast<unsigned char>(data_[i])];
        if (kind == byte_scan::atom_stop) return i;
        if (kind != byte_scan::plain) break;
      }
    }
#endif
    return section_atom_end(at);
  }

  // atom_end, sped up for the short atoms of a FETCH response (names,
  // numbers, flags), which a byte loop ends sooner than the word-wise one,
  // and for an item name with a long section such as BODY[HEADER.FIELDS
  // (...)]: the section is found by memchr, as inside the brackets only a
  // line end would end the atom.
  std::size_t section_atom_end(std::size_t at) const {
    std::size_t i = at;
    while (i < n_) {
      const auto kind = byte_scan::TABLES.atom[static_cast<unsigned char>(data_[i])];
      if (kind == byte_scan::plain) {
        ++i;
        continue;
      }
      if (kind == byte_scan::atom_stop) return i;
      break;
    }
    if (i < n_ && data_[i] == '[') {
      const void* close = std::memchr(data_ + i, ']', n_ - i);
      if (close != nullptr) {
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(close) - data_);
        if (!std::memchr(data_ + i, '\n', end - i) && !std::memchr(data_ + i, '\r', end - i)) {
          return atom_end(bytes_, end + 1);
        }
      }
    }
    return atom_end(bytes_, at);
  }

  // The first ']', CR or LF from `at` on, or the end of the bytes.
  std::size_t first_section_stop(std::size_t at) const {
#if defined(__SSE2__)
    for (; at + 16 <= n_; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + at));
      const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    while (at < n_ && data_[at] != ']' && data_[at] != '\r' && data_[at] != '\n') ++at;
    return at;
  }

  // The item name at `pos`. The names as servers write them are matched in
  // place; any other form is read as an atom or string and then named.
  Item read_item_name() {
    // The name's size is known here, so the comparison is a few loads.
    const auto written = [this]<std::size_t SIZE>(const char (&name)[SIZE]) {
      const std::size_t end = pos + (SIZE - 1);
      if (end >= n_ || std::memcmp(data_ + pos, name, SIZE - 1) != 0) return false;
      const char c = data_[end];
      if (c != ' ' && c != '(' && c != ')') return false;
      pos = end;
      return true;
    };
    if (pos < n_) {
      switch (data_[pos]) {
        case 'U':
          if (written("UID")) return Item::uid;
          break;
        case 'F':
          if (written("FLAGS")) return Item::flags;
          break;
        case 'R':
          if (written("RFC822.SIZE")) return Item::size;
          break;
        case 'I':
          if (written("INTERNALDATE")) return Item::date;
          break;
        case 'B':
          if (written("BODYSTRUCTURE")) return Item::structure;
          if (n_ - pos > 5 && std::memcmp(data_ + pos, "BODY[", 5) == 0) {
            // Inside the section only a line end would end the name, so
            // the first ']' closes it unless a line end comes before.
            const std::size_t stop = first_section_stop(pos + 5);
            if (stop < n_ && data_[stop] == ']') {
              pos = atom_end(bytes_, stop + 1);
              return Item::body;
            }
          }
          break;
        default:
          break;
      }
    }
    DirectValue name;
    if (!read_scalar(name) || name.kind == DirectValue::nil) return Item::unreadable;
    return item_named(name.bytes);
  }

  // An item's value: a scalar, a literal or a list (its attachment facts
  // found on the way).
  bool read_value(DirectValue& value) {
    if (at('(')) {
      value.kind = DirectValue::list;
      const std::size_t start = pos;
      if (skim_list(value.has_attachments)) return true;
      pos = start;
      return read_list(value.has_attachments);
    }
    if (at('{')) return read_literal(value);
    return read_scalar(value);
  }

  // The items of the flat list at `pos` (its opening parenthesis), each
  // atom or string handed to `take`; NIL items are skipped.
  template <typename Take>
  bool read_flat_list(Take&& take) {
    ++pos;
    for (;;) {
      skip_spaces();
      if (at(')')) {
        ++pos;
        return true;
      }
      DirectValue item;
      if (!read_scalar(item)) return false;
      if (item.kind != DirectValue::nil) take(item.bytes);
    }
  }

 private:
  bool read_literal(DirectValue& value) {
    // The usual marker, "{digits}" and CR LF, read in place; any other form
    // goes the long way, as the grammar reads it.
    std::size_t i = pos + 1;
    std::uint64_t announced = 0;
    while (i < n_ && i - pos <= 10 && data_[i] >= '0' && data_[i] <= '9') {
      announced = announced * 10 + static_cast<std::uint64_t>(data_[i] - '0');
      ++i;
    }
    if (i > pos + 1 && i + 3 <= n_ && data_[i] == '}' && data_[i + 1] == '\r' && data_[i + 2] == '\n' &&
        announced <= n_ - (i + 3)) {
      value.kind = DirectValue::literal;
      value.bytes = bytes_.substr(i + 3, static_cast<std::size_t>(announced));
      pos = i + 3 + static_cast<std::size_t>(announced);
      return true;
    }
    const void* lf = std::memchr(data_ + pos, '\n', n_ - pos);
    if (lf == nullptr) return false;
    const std::size_t body = static_cast<std::size_t>(static_cast<const char*>(lf) - data_) + 1;
    const auto length = literal_length_at_end(bytes_.substr(pos, body - pos));
    if (!length || *length > n_ - body) return false;
    value.kind = DirectValue::literal;
    value.bytes = bytes_.substr(body, static_cast<std::size_t>(*length));
    pos = body + static_cast<std::size_t>(*length);
    return true;
  }

  // The list at `pos` and everything in it; `found` tells whether any list
  // in it shows an attachment as body_rules::search reads it. The common
  // values (strings, NIL, numbers, parentheses) are told apart inline.
  bool read_list(bool& found) {
    ListFacts open[DIRECT_DEPTH];
    std::size_t depth = 1;
    open[0] = ListFacts{};
    ++pos;
    found = false;
    const char* const data = data_;
    const std::size_t n = n_;
    std::size_t at = pos;
    while (at < n) {
      const char c = data[at];
      ListFacts& level = open[depth - 1];
      if (c == '"') {
        bool escaped = false;
        const std::size_t end = quoted_end(bytes_, at + 1, escaped);
        if (escaped || end >= n) return false;
        level.add_text(bytes_.substr(at + 1, end - at - 1));
        at = end + 1;
      } else if (c == ' ') {
        ++at;
        continue;
      } else if (c == '(') {
        if (depth == DIRECT_DEPTH) return false;
        level.open_inner(open[depth++]);
        ++at;
        continue;
      } else if (c == ')') {
        ++at;
        if (level.shows_attachment()) found = true;
        if (--depth == 0) {
          pos = at;
          return true;
        }
        open[depth - 1].add_list(level);
      } else if (c == '{' || c == '\r' || c == '\n') {
        return false;
      } else if (at + 4 <= n && byte_scan::is_nil_word(data + at)) {
        level.add_nil();
        at += 3;
      } else {
        const std::size_t end = atom_end(bytes_, at);
        if (end - at == 3 && is_nil_at(data + at)) {
          level.add_nil();
        } else {
          level.add_text(bytes_.substr(at, end - at));
        }
        at = end;
      }
      if (at < n && data[at] == ' ') ++at;
    }
    return false;
  }

#if defined(__SSE2__)
  // The list at `pos` read by its structure alone, 64 bytes to a step
  // with no token visited: where its strings and parentheses lie, hence its
  // end, and which of its lists begin with a word starting with "a", the
  // only ones that can show an attachment. Of those, an "attachment" list is
  // judged by its second item at once, and an "application" list is read
  // token by token. False, with `pos` anywhere, when the list holds a
  // backslash, brace, square bracket or control byte, a quote inside an
  // atom, deeper nesting than the token reader takes, or no end: the caller
  // then reads it token by token, which is exact for every list.
  bool skim_list(bool& found) {
    if (Avx512Blocks::usable()) return skim_list_avx512(found);
    if (Avx2Blocks::usable()) return skim_list_avx2(found);
    return skim_list_sse2(found);
  }
  bool skim_list_sse2(bool& found) { return skim_list_with<Sse2Blocks>(found); }
  [[gnu::target("avx2,pclmul")]] bool skim_list_avx2(bool& found) { return skim_list_with<Avx2Blocks>(found); }
  [[gnu::target("avx512f,avx512bw,pclmul")]] bool skim_list_avx512(bool& found) {
    return skim_list_with<Avx512Blocks>(found);
  }

  template <typename Blocks>
  [[gnu::always_inline]] bool skim_list_with(bool& found) {
    const std::size_t start = pos;
    constexpr std::size_t MOST_CANDIDATES = 8;
    std::size_t candidates[MOST_CANDIDATES];
    std::size_t candidate_count = 0;
    std::uint64_t string_carry = 0;  // all ones while a string runs on
    std::uint64_t lets_open = 0;     // bit 0: the byte before the block lets a string open
    std::size_t depth = 0;
    for (std::size_t base = start; base < n_; base += 64) {
      const std::size_t left = n_ - base;
      const char* block = data_ + base;
      alignas(16) char padded[64];
      if (left < 64) {
        std::memset(padded, 0, sizeof padded);
        std::memcpy(padded, block, left);
        block = padded;
      }
      const std::uint64_t valid = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
      const BlockMasks m = Blocks::masks(block);
      const std::uint64_t strings = Blocks::prefix_xor(m.quote) ^ string_carry;
      string_carry = std::uint64_t{0} - (strings >> 63);
      const std::uint64_t openers = m.quote & strings;
      const std::uint64_t closers = m.quote & ~strings;
      const std::uint64_t opens = m.open & ~strings;
      const std::uint64_t closes = m.close & ~strings;
      const std::uint64_t value_ends = (m.space & ~strings) | opens | closes | closers;
      const std::uint64_t may_open = (value_ends << 1) | lets_open;
      lets_open = value_ends >> 63;
      const std::uint64_t bad = (openers & ~may_open) | (m.odd & valid);
      const std::uint64_t block_opens = opens & valid;
      const std::uint64_t block_closes = closes & valid;
      // Far below the depth the token reader takes; deeper lists are read
      // token by token.
      if (depth + static_cast<std::size_t>(std::popcount(block_opens)) > DIRECT_DEPTH) return false;
      // The lists whose first item begins with "a": the bytes after the
      // last two lie in the next block and are looked at one by one.
      std::uint64_t starts_a =
          block_opens & ((m.letter_a >> 1) | ((m.quote >> 1) & (m.letter_a >> 2))) & ~(std::uint64_t{3} << 62);
      for (const unsigned last : {62u, 63u}) {
        if (((block_opens >> last) & 1) != 0 && begins_with_a(base + last + 1)) starts_a |= std::uint64_t{1} << last;
      }
      // The list ends at the first closing parenthesis that takes the
      // depth to nought, which needs as many of them as the depth.
      std::size_t closed = 0;
      std::uint64_t before_end = ~std::uint64_t{0};
      unsigned bit = 64;
      if (static_cast<std::size_t>(std::popcount(block_closes)) >= depth) {
        for (std::uint64_t rest = block_closes; rest != 0; rest &= rest - 1) {
          const auto close = static_cast<unsigned>(std::countr_zero(rest));
          const std::uint64_t below = (std::uint64_t{1} << close) - 1;
          ++closed;
          if (depth + static_cast<std::size_t>(std::popcount(block_opens & below)) == closed) {
            bit = close;
            before_end = below;
            break;
          }
        }
      }
      for (std::uint64_t rest = starts_a & before_end; rest != 0; rest &= rest - 1) {
        if (candidate_count == MOST_CANDIDATES) return false;
        candidates[candidate_count++] = base + static_cast<std::size_t>(std::countr_zero(rest));
      }
      if (bit == 64) {
        depth = depth + static_cast<std::size_t>(std::popcount(block_opens)) -
                static_cast<std::size_t>(std::popcount(block_closes));
        if (bad) return false;
        continue;
      }
      // The list ends here: only what lies before counts.
      if (bad & ((std::uint64_t{2} << bit) - 1)) return false;
      const std::size_t end = base + bit + 1;
      // "attachment" lists first: they are judged at a glance, and one
      // that shows spares reading any "application" list.
      found = false;
      for (const bool at_a_glance : {true, false}) {
        std::size_t read_up_to = 0;
        for (std::size_t i = 0; i < candidate_count && !found; ++i) {
          if (candidates[i] < read_up_to) continue;
          const auto judged = judge_candidate(candidates[i], at_a_glance, read_up_to);
          if (!judged) return false;
          found = *judged;
        }
      }
      pos = end;
      return true;
    }
    return false;
  }

  // Whether the value at `at` is an atom or string starting with "a" or "A".
  bool begins_with_a(std::size_t at) const {
    if (at < n_ && data_[at] == '"') ++at;
    return at < n_ && (data_[at] | 0x20) == 'a';
  }

  // Whether the list at `at`, whose first item starts with "a", shows an
  // attachment; nothing when it cannot be told. `at_a_glance` judges only
  // "attachment" lists, otherwise only "application" lists, which are read
  // token by token; `read_up_to` then moves past it, since every list
  // inside has been judged.
  std::optional<bool> judge_candidate(std::size_t at, bool at_a_glance, std::size_t& read_up_to) {
    std::size_t first = at + 1;
    const bool quoted = data_[first] == '"';
    first += quoted ? 1 : 0;
    // The word's end: a closing quote, or what ends an atom here (the skim
    // has ruled out line ends and brackets).
    const auto word_is = [&](std::string_view word) {
      const std::size_t after = first + word.size();
      if (after >= n_ || !same_text_ignoring_case(bytes_.substr(first, word.size()), word)) return false;
      const char c = data_[after];
      return quoted ? c == '"' : c == ' ' || c == '(' || c == ')';
    };
    if (at_a_glance) {
      if (!word_is("attachment")) return false;
      std::size_t next = first + 10 + (quoted ? 1 : 0);
      while (next < n_ && data_[next] == ' ') ++next;
      if (next >= n_) return std::nullopt;
      // Shown when a second item follows that is a list or NIL.
      if (data_[next] == '(') return true;
      if (data_[next] == ')') return false;
      return next + 4 <= n_ && byte_scan::is_nil_word(data_ + next);
    }
    if (word_is("application")) {
      pos = at;
      bool shown = false;
      if (!read_list(shown)) return std::nullopt;
      read_up_to = pos;
      return shown;
    }
    return false;
  }
#else
  bool skim_list(bool&) { return false; }
#endif

  std::string_view bytes_;
  const char* data_;
  std::size_t n_;
};

// Where read_num_head leaves its cursor on a head as servers write it,
// "* " and up to nine digits and " FETCH ", or nothing for any other form.
std::optional<std::size_t> usual_fetch_head(std::string_view bytes) {
  if (bytes.size() > MAX_SCANNED_BYTES || bytes.size() < 10 || bytes[0] != '*' || bytes[1] != ' ') {
    return std::nullopt;
  }
  std::size_t i = 2;
  while (i < bytes.size() && i < 11 && bytes[i] >= '0' && bytes[i] <= '9') ++i;
  if (i == 2 || bytes.size() - i < 7 || std::memcmp(bytes.data() + i, " FETCH ", 7) != 0) return std::nullopt;
  return i + 6;
}

// text_from_bytes, with the usual short ASCII text (a date) checked inline.
std::string short_text(std::string_view bytes) {
  unsigned high = 0;
  for (const char c : bytes) high |= static_cast<unsigned char>(c);
  if ((high & 0x80) != 0) return text_from_bytes(bytes);
  return std::string(bytes);
}

// number_from_text, with up to 19 digits (always within 64 bits) read inline.
std::optional<std::uint64_t> number_in(std::string_view text) {
  if (text.empty() || text.size() > 19) return number_from_text(text);
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return number_from_text(text);
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

DirectRead read_fetch_record_directly(std::string_view bytes, const std::shared_ptr<const std::string>* buffer,
                                      std::optional<FetchRecord>& result, ParseDeadline* deadline) {
  DirectReader reader(bytes);
  if (const auto head = usual_fetch_head(bytes)) {
    reader.pos = *head;
  } else {
    ResponseCursor cursor{bytes};
    if (!read_num_head(cursor, "FETCH")) {
      result.reset();
      return DirectRead::done;
    }
    reader.pos = cursor.pos;
  }
  reader.skip_spaces();
  if (!reader.at('(')) return DirectRead::unsure;
  ++reader.pos;
  FetchRecord& record = result.emplace();
  for (;;) {
    reader.skip_spaces();
    if (reader.at(')')) break;
    const Item item = reader.read_item_name();
    if (item == Item::unreadable) return DirectRead::unsure;
    reader.skip_spaces();
    // A name without a value at the end is ignored.
    if (reader.at(')')) break;
    if (item == Item::flags && reader.at('(')) {
      // A later FLAGS item replaces an earlier one.
      FlagSet::Builder flags(record.flags, deadline);
      if (!reader.read_flat_list([&flags](std::string_view flag) { flags.add(flag); })) return DirectRead::unsure;
      if (deadline != nullptr && deadline->passed) {
        result.reset();
        return DirectRead::done;
      }
      flags.done();
      continue;
    }
    DirectValue value;
    if (!reader.read_value(value)) return DirectRead::unsure;
    const bool text = value.kind != DirectValue::nil && value.kind != DirectValue::list;
    if (item == Item::uid) {
      const auto uid = text ? number_in(value.bytes) : std::nullopt;
      if (!uid || *uid > std::numeric_limits<std::uint32_t>::max()) {
        result.reset();
        return DirectRead::done;
      }
      record.uid = static_cast<std::uint32_t>(*uid);
    } else if (item == Item::flags) {
      record.flags.clear();
    } else if (item == Item::size) {
      record.size = text ? number_in(value.bytes).value_or(0) : 0;
    } else if (item == Item::date) {
      if (text) {
        record.internalDate.emplace(short_text(value.bytes));
      } else {
        record.internalDate.reset();
      }
    } else if (item == Item::structure) {
      record.bodyStructure = BodyStructureFacts{value.kind == DirectValue::list && value.has_attachments};
    } else if (item == Item::body) {
      if (value.kind == DirectValue::atom) {
        record.body = ImapBytes(text_from_bytes(value.bytes));
      } else if (value.kind == DirectValue::literal && buffer != nullptr && *buffer &&
                 value.bytes.size() >= SLICE_MIN_BYTES) {
        record.body = ImapBytes(*buffer, value.bytes);
      } else if (text) {
        record.body = ImapBytes(std::string(value.bytes));
      } else {
        record.body.reset();
      }
    }
  }
  if (record.uid == 0) result.reset();
  return DirectRead::done;
}

}  // namespace tw
