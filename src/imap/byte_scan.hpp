#pragma once
// The byte scanners the response grammar is made of, shared by the value
// parser and the FETCH reader that reads records in one pass: the ends of
// atoms and quoted strings exactly as the grammar finds them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tw::byte_scan {

// Byte classes for the atom scanner, so the common byte costs one table look-up.
enum ByteClass : std::uint8_t { plain = 0, atom_stop = 1, open_bracket = 2, close_bracket = 3 };

// What a byte starts where the scanner expects a value.
enum ValueClass : std::uint8_t { starts_atom = 0, blank, opens_list, closes_list, opens_quoted, opens_literal };

struct ByteTables {
  std::uint8_t atom[256] = {};
  std::uint8_t value[256] = {};
};

constexpr ByteTables make_tables() {
  ByteTables t;
  for (unsigned char c : {' ', '(', ')', '\r', '\n'}) t.atom[c] = atom_stop;
  t.atom[static_cast<unsigned char>('[')] = open_bracket;
  t.atom[static_cast<unsigned char>(']')] = close_bracket;
  for (unsigned char c : {' ', '\r', '\n'}) t.value[c] = blank;
  t.value[static_cast<unsigned char>('(')] = opens_list;
  t.value[static_cast<unsigned char>(')')] = closes_list;
  t.value[static_cast<unsigned char>('"')] = opens_quoted;
  t.value[static_cast<unsigned char>('{')] = opens_literal;
  return t;
}

inline constexpr ByteTables TABLES = make_tables();

// Eight bytes at a time: a word is loaded little-end first, so the lowest
// flagged byte of a mask below is the first byte that needs a closer look
// (borrows only run towards later bytes).
static_assert(std::endian::native == std::endian::little);
inline constexpr std::uint64_t ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

inline std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bit of each byte of `word` equal to `c`.
inline std::uint64_t bytes_equal(std::uint64_t word, char c) {
  const std::uint64_t x = word ^ (ONES * static_cast<unsigned char>(c));
  return (x - ONES) & ~x & HIGHS;
}

inline std::size_t first_flagged(std::uint64_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)) >> 3; }

// The end of an atom starting at `i`: the next CR or LF, or the next space
// or parenthesis outside square brackets. Atoms are skipped a word at a time:
// outside brackets up to their first byte below '*' (every stop is one) or
// bracket, inside up to a closing bracket or line end. Inlined into the
// scanner's loop, which spends most of its time here.
[[gnu::always_inline]] inline std::size_t atom_end(std::string_view bytes, std::size_t i) {
  const char* const data = bytes.data();
  const std::size_t n = bytes.size();
  bool bracketed = false;
  while (i + 8 <= n) {
    const std::uint64_t word = load_word(data + i);
    const std::uint64_t marks =
        bracketed ? bytes_equal(word, ']') | bytes_equal(word, '\r') | bytes_equal(word, '\n')
                  : ((word - ONES * '*') & ~word & HIGHS) | bytes_equal(word, '[') | bytes_equal(word, ']');
    if (!marks) {
      i += 8;
      continue;
    }
    i += first_flagged(marks);
    const auto cls = TABLES.atom[static_cast<unsigned char>(data[i])];
    if (cls == atom_stop && (!bracketed || data[i] == '\r' || data[i] == '\n')) return i;
    if (cls == open_bracket) bracketed = true;
    if (cls == close_bracket) bracketed = false;
    ++i;
  }
  while (i < n) {
    const auto cls = TABLES.atom[static_cast<unsigned char>(data[i])];
    if (cls == plain) {
      ++i;
      continue;
    }
    if (cls == open_bracket) {
      bracketed = true;
    } else if (cls == close_bracket) {
      bracketed = false;
    } else if (data[i] == '\r' || data[i] == '\n' || !bracketed) {
      break;
    }
    ++i;
  }
  return i;
}

// The closing quote of a quoted string whose bytes start at `i`, or the end
// of the bytes; a backslash takes the byte after it. `escaped` tells whether
// one was met.
[[gnu::always_inline]] inline std::size_t quoted_end(std::string_view bytes, std::size_t i, bool& escaped) {
  const char* const data = bytes.data();
  const std::size_t n = bytes.size();
  while (i + 8 <= n) {
    const std::uint64_t word = load_word(data + i);
    const std::uint64_t marks = bytes_equal(word, '"') | bytes_equal(word, '\\');
    if (!marks) {
      i += 8;
      continue;
    }
    i += first_flagged(marks);
    if (data[i] == '"') return i;
    escaped = true;
    i += 2;
  }
  for (; i < n && data[i] != '"'; ++i) {
    if (data[i] == '\\') {
      escaped = true;
      ++i;
    }
  }
  return std::min(i, n);
}

// NIL in any case followed by a byte that ends an atom outside brackets.
inline bool is_nil_word(const char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  // Clearing bit 5 upper-cases the letters and matches no other byte.
  return (word & 0x00DFDFDF) == 0x004C494E && TABLES.atom[static_cast<unsigned char>(at[3])] == atom_stop;
}

inline bool is_nil_at(const char* at) { return (at[0] | 0x20) == 'n' && (at[1] | 0x20) == 'i' && (at[2] | 0x20) == 'l'; }

}  // namespace tw::byte_scan
