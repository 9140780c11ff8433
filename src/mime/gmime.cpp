#include "mime/gmime.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "imap/text.hpp"
#include "mime/charset_labels.hpp"
#include "records/unicode.hpp"

namespace tw::mime {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    // Header bytes outside any encoded word that are not UTF-8 come from
    // Windows mailers far more often than from Latin-1 ones; the default
    // options serve every parse and decode that passes none.
    static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(g_mime_parser_options_get_default(), fallback);
  });
}

std::string take_gchar(char* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

GObjectPtr<GMimeStream> memory_stream(std::string_view bytes) {
  ensure_gmime();
  return adopt(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
}

GObjectPtr<GMimeStream> memory_stream() {
  ensure_gmime();
  return adopt(g_mime_stream_mem_new());
}

std::string stream_bytes(GMimeStream* stream) {
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (array == nullptr || array->len == 0) return {};
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

FormatOptionsPtr crlf_format_options() {
  ensure_gmime();
  FormatOptionsPtr options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  return options;
}

std::string write_object(GMimeObject* object, GMimeFormatOptions* options) {
  auto stream = memory_stream();
  g_mime_object_write_to_stream(object, options, stream.get());
  return stream_bytes(stream.get());
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

namespace {

// The raw bytes of a part's content, its transfer encoding not undone.
std::string encoded_bytes(GMimeDataWrapper* content) {
  GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
  if (raw == nullptr) return {};
  auto copy = memory_stream();
  g_mime_stream_reset(raw);
  g_mime_stream_write_to_stream(raw, copy.get());
  g_mime_stream_reset(raw);
  return stream_bytes(copy.get());
}

// Base64 as mailers write it. Some encode a file piece by piece and pad
// every piece, so padding ends a group wherever it stands and the next
// piece follows; some leave the last group unpadded. What is not of the
// alphabet is ignored, as RFC 2045 asks. A group of a single letter holds
// no whole byte: its place is a gap.
DecodedContent decode_base64(std::string_view text) {
  DecodedContent out;
  out.bytes.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int letters = 0;
  for (const char c : text) {
    if (c == '=') {
      if (letters == 1) out.gaps.push_back(out.bytes.size());
      letters = 0;
      bits = 0;
      continue;
    }
    const int value = base64_value(c);
    if (value < 0) continue;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    ++letters;
    // The second, third and fourth letters each complete a byte.
    if (letters >= 2) out.bytes.push_back(static_cast<char>((bits >> (8 - 2 * letters)) & 0xFF));
    if (letters == 4) {
      letters = 0;
      bits = 0;
    }
  }
  if (letters == 1) out.gaps.push_back(out.bytes.size());
  return out;
}

// GMime's decoder holds back an escape cut off by the end of the content
// ("=4") waiting for its second digit, and never gives it out; RFC 2045's
// robust reading keeps such an escape as written. An "=" alone at the end
// is a soft line break and is no text.
std::string decode_quoted_printable(std::string_view text) {
  std::string out(text.size(), '\0');  // never longer than what it decodes
  int state = 0;
  guint32 save = 0;
  const std::size_t length =
      g_mime_encoding_quoted_decode_step(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                         reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(length);
  // State 2: "=" and one digit read, the digit kept in `save`.
  if (state == 2) {
    out.push_back('=');
    out.push_back(static_cast<char>(save & 0xFF));
  }
  return out;
}

}  // namespace

DecodedContent decoded_content(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  switch (g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
      return decode_base64(encoded_bytes(content));
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
      return {decode_quoted_printable(encoded_bytes(content)), {}};
    default:
      break;
  }
  auto stream = memory_stream();
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  return {stream_bytes(stream.get()), {}};
}

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Converts with an open descriptor; a piece of `unit` bytes it cannot read
// becomes U+FFFD and the conversion goes on after it.
void convert_with(iconv_t cd, std::string_view bytes, std::size_t unit, std::string& out) {
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* outp = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &in_left, &outp, &out_left);
    out.append(buffer, static_cast<std::size_t>(outp - buffer));
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ: an unreadable byte; EINVAL: a sequence cut off at the end.
    out.append(REPLACEMENT);
    const std::size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
  }
  char* outp = buffer;
  std::size_t out_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &outp, &out_left);
  out.append(buffer, static_cast<std::size_t>(outp - buffer));
}

// Converts with iconv, U+FFFD for each byte it cannot read. Absent when
// iconv does not know the charset.
std::optional<std::string> convert(std::string_view bytes, const char* charset) {
  iconv_t cd = g_mime_iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  convert_with(cd, bytes, 1, out);
  g_mime_iconv_close(cd);
  return out;
}

bool is_utf8_name(const char* charset) {
  const char* canon = g_mime_charset_canon_name(charset);
  if (canon == nullptr) return false;
  return g_ascii_strcasecmp(canon, "utf-8") == 0 || g_ascii_strcasecmp(canon, "us-ascii") == 0;
}

// The Windows-31J bytes of the JIS X 0208 character at a row and cell
// byte (0x21 to 0x7E each): Windows-31J holds every row browsers read,
// NEC's row 13 and the IBM kanji of rows 89 to 92 among them.
void append_windows_31j(std::string& out, unsigned row, unsigned cell) {
  const unsigned lead = (row + 1) / 2 + (row <= 0x5E ? 0x70 : 0xB0);
  const unsigned trail = (row % 2 == 1) ? cell + (cell >= 0x60 ? 0x20 : 0x1F) : cell + 0x7E;
  out.push_back(static_cast<char>(lead));
  out.push_back(static_cast<char>(trail));
}

// ISO-2022-JP as browsers read it: its two-byte set is JIS X 0208 with the
// rows Windows added (NEC's row 13 with the circled numbers, the IBM kanji
// of rows 89 to 92), which glibc's decoder refuses. Those rows are read by
// moving each pair to its place in Windows-31J, which holds them all.
std::string decode_iso_2022_jp(std::string_view bytes) {
  enum class Set { ascii, roman, katakana, jis0208 };
  static constexpr std::pair<std::string_view, Set> ESCAPES[] = {{"(B", Set::ascii},
                                                                 {"(J", Set::roman},
                                                                 {"(I", Set::katakana},
                                                                 {"$@", Set::jis0208},
                                                                 {"$B", Set::jis0208}};
  Set set = Set::ascii;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  iconv_t cd = g_mime_iconv_open("UTF-8", "CP932");
  std::string pairs;  // a run of two-byte characters, as Windows-31J bytes
  const auto flush = [&] {
    if (pairs.empty()) return;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      for (std::size_t i = 0; i < pairs.size(); i += 2) out.append(REPLACEMENT);
    } else {
      convert_with(cd, pairs, 2, out);
    }
    pairs.clear();
  };
  const auto in_94 = [](unsigned char c) { return c >= 0x21 && c <= 0x7E; };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      flush();
      const std::string_view escape = bytes.substr(i + 1, 2);
      const auto* known = std::find_if(std::begin(ESCAPES), std::end(ESCAPES),
                                       [escape](const auto& entry) { return entry.first == escape; });
      if (known != std::end(ESCAPES)) {
        set = known->second;
        i += 2;
      } else {
        out.append(REPLACEMENT);
      }
      continue;
    }
    switch (set) {
      case Set::ascii:
      case Set::roman:
        if (c >= 0x80 || c == 0x0E || c == 0x0F) {
          out.append(REPLACEMENT);
        } else if (set == Set::roman && c == 0x5C) {
          out.append("\xC2\xA5");  // YEN SIGN
        } else if (set == Set::roman && c == 0x7E) {
          out.append("\xE2\x80\xBE");  // OVERLINE
        } else {
          out.push_back(static_cast<char>(c));
        }
        break;
      case Set::katakana:
        if (c >= 0x21 && c <= 0x5F) {
          append_utf8(out, 0xFF61 + (c - 0x21));
        } else {
          out.append(REPLACEMENT);
        }
        break;
      case Set::jis0208: {
        if (!in_94(c) || i + 1 == bytes.size()) {
          flush();
          out.append(REPLACEMENT);
          break;
        }
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        if (!in_94(trail)) {
          flush();
          out.append(REPLACEMENT);
          // An escape after a lone lead byte still switches sets.
          if (trail != 0x1B) ++i;
          break;
        }
        ++i;
        append_windows_31j(pairs, c, trail);
        break;
      }
    }
  }
  flush();
  if (cd != reinterpret_cast<iconv_t>(-1)) g_mime_iconv_close(cd);
  return out;
}

// Single-byte encodings that browsers read otherwise than glibc's table of
// the same name: the bytes of their own, and whether the bytes from 0x80 to
// 0x9F that glibc leaves unassigned are the C1 controls of the same value
// (browsers read every Windows code page so).
struct ByteReading {
  unsigned char byte;
  char32_t code_point;
};
struct SingleByteCorrection {
  std::string_view encoding;
  bool c1_controls;
  std::vector<ByteReading> bytes;
};

const std::vector<SingleByteCorrection>& single_byte_corrections() {
  static const std::vector<SingleByteCorrection> all = {
      {"CP874", true, {}},
      {"CP1250", true, {}},
      {"CP1251", true, {}},
      {"CP1252", true, {}},
      {"CP1253", true, {}},
      {"CP1254", true, {}},
      // Hebrew point holam haser for vav, which Windows added later.
      {"CP1255", true, {{0xCA, 0x05BA}}},
      {"CP1256", true, {}},
      {"CP1257", true, {}},
      {"CP1258", true, {}},
      // KOI8-U's two box-drawing corners are the Belarusian short U of
      // KOI8-RU, which browsers read for the label.
      {"KOI8-U", false, {{0xAE, 0x045E}, {0xBE, 0x040E}}},
      // Mac OS Roman's increment sign and Apple logo as Apple maps them
      // today, and the euro sign that replaced Mac Cyrillic's currency sign.
      {"MACINTOSH", false, {{0xC6, 0x2206}, {0xF0, 0xF8FF}}},
      {"MAC-CYRILLIC", false, {{0xFF, 0x20AC}}},
  };
  return all;
}

// What bytes 0x80 to 0xFF read as, U+FFFD where nothing.
using HighHalf = std::array<char32_t, 128>;

HighHalf high_half_of(const SingleByteCorrection& correction) {
  HighHalf table;
  table.fill(0xFFFD);
  iconv_t cd = g_mime_iconv_open("UTF-8", std::string(correction.encoding).c_str());
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    std::string text;
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      const char byte = static_cast<char>(b);
      convert_with(cd, std::string_view(&byte, 1), 1, text);
    }
    std::size_t pos = 0;
    if (!text.empty()) table[b - 0x80] = next_char(text, pos);
    if (table[b - 0x80] == 0xFFFD && correction.c1_controls && b <= 0x9F) table[b - 0x80] = b;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) g_mime_iconv_close(cd);
  for (const ByteReading& reading : correction.bytes) table[reading.byte - 0x80] = reading.code_point;
  return table;
}

// The corrected table of an encoding, or null when glibc's serves.
const HighHalf* corrected_table(std::string_view encoding) {
  static const std::vector<std::pair<std::string_view, HighHalf>> tables = [] {
    ensure_gmime();
    std::vector<std::pair<std::string_view, HighHalf>> out;
    for (const auto& correction : single_byte_corrections()) {
      out.emplace_back(correction.encoding, high_half_of(correction));
    }
    return out;
  }();
  for (const auto& [name, table] : tables) {
    if (name == encoding) return &table;
  }
  return nullptr;
}

std::string decode_single_byte(std::string_view bytes, const HighHalf& table) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      append_utf8(out, table[b - 0x80]);
    }
  }
  return out;
}

// Sequences converted with one descriptor into `out`, a few dozen at once
// while iconv reads every one; when a mark comes out, each again on its
// own, so that one unreadable sequence is one mark as browsers count it. A
// sequence is a run of bytes read one by one, or one character's bytes.
class Batch {
 public:
  Batch(iconv_t cd, std::string& out) : cd_(cd), out_(out) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  ~Batch() { flush(); }

  void add_run(std::string_view bytes) { add(bytes, Kind::run); }
  // `reread` for a pair whose last byte, ASCII, is read again after the
  // mark when the pair is unreadable (the lead does not swallow it).
  void add_character(std::string_view bytes, bool reread = false) {
    add(bytes, reread ? Kind::character_then_ascii : Kind::character);
  }

  void flush() {
    if (bytes_.empty()) return;
    const std::size_t start = out_.size();
    const bool open = cd_ != reinterpret_cast<iconv_t>(-1);
    if (open) convert_with(cd_, bytes_, 1, out_);
    if (!open || out_.find(REPLACEMENT, start) != std::string::npos) {
      out_.resize(start);
      std::size_t pos = 0;
      for (const Segment& segment : segments_) {
        const std::string_view sequence = std::string_view(bytes_).substr(pos, segment.length);
        pos += segment.length;
        std::string piece;
        if (open) {
          convert_with(cd_, sequence, segment.kind == Kind::run ? 1 : sequence.size(), piece);
        } else if (segment.kind == Kind::run) {
          piece = sequence;  // ASCII, as every one of these encodings has it
        }
        if (segment.kind == Kind::run || (open && piece != REPLACEMENT)) {
          out_ += piece;
          continue;
        }
        out_.append(REPLACEMENT);
        if (segment.kind == Kind::character_then_ascii) out_.push_back(sequence.back());
      }
    }
    bytes_.clear();
    segments_.clear();
  }

 private:
  enum class Kind { run, character, character_then_ascii };
  struct Segment {
    std::size_t length;
    Kind kind;
  };

  void add(std::string_view bytes, Kind kind) {
    bytes_.append(bytes);
    segments_.push_back({bytes.size(), kind});
    if (segments_.size() == 64) flush();
  }

  iconv_t cd_;
  std::string& out_;
  std::string bytes_;
  std::vector<Segment> segments_;
};

// GB18030 as browsers read it, for the GBK and GB2312 labels too: their
// text holds GB18030's four-byte forms, and a lone 0x80 is the euro sign of
// Windows' GBK. The bytes are cut into sequences as browsers cut them, so a
// broken sequence gives one mark and the ASCII bytes it swallowed are kept;
// the well-formed ones go to iconv, but for a few that browsers read
// otherwise than glibc.
std::string decode_gb18030(std::string_view bytes) {
  // The ideographic space for 0xA3A0 (GB18030 has a private-use character),
  // and private-use characters for six pairs glibc reads as the ideographs
  // of plane 2 that GB18030-2022 put there.
  static constexpr std::pair<unsigned, char32_t> PAIRS[] = {
      {0xA3A0, 0x3000}, {0xFE51, 0xE816}, {0xFE52, 0xE817}, {0xFE53, 0xE818},
      {0xFE6C, 0xE831}, {0xFE76, 0xE83B}, {0xFE91, 0xE855}};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  iconv_t cd = g_mime_iconv_open("UTF-8", "GB18030");
  Batch batch(cd, out);
  std::size_t ascii = 0;  // where the ASCII bytes not yet taken begin
  const auto take_ascii = [&](std::size_t end) {
    if (end > ascii) batch.add_run(bytes.substr(ascii, end - ascii));
    ascii = end;
  };
  const auto flush = [&](std::size_t end) {
    take_ascii(end);
    batch.flush();
  };
  const auto mark = [&](std::size_t i) {
    flush(i);
    out.append(REPLACEMENT);
  };
  // A well-formed sequence at `i`, one mark when iconv cannot read it.
  const auto sequence = [&](std::size_t i, std::size_t length) {
    take_ascii(i);
    batch.add_character(bytes.substr(i, length));
  };
  const auto byte = [bytes](std::size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
  };
  const auto digit = [](unsigned b) { return b >= 0x30 && b <= 0x39; };
  const auto lead = [](unsigned b) { return b >= 0x81 && b <= 0xFE; };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned c = byte(i);
    if (c < 0x80) continue;
    if (c == 0x80) {
      flush(i);
      out.append("\xE2\x82\xAC");  // EURO SIGN
    } else if (c == 0xFF || i + 1 == bytes.size()) {
      mark(i);
    } else if (const unsigned second = byte(i + 1); digit(second)) {
      // A four-byte form; a cut-off one at the end is one mark.
      if (i + 2 == bytes.size() || (lead(byte(i + 2)) && i + 3 == bytes.size())) {
        mark(i);
        ascii = bytes.size();
        break;
      }
      if (!lead(byte(i + 2)) || !digit(byte(i + 3))) {
        mark(i);  // the bytes after the first are read again
        ascii = i + 1;
        continue;
      }
      const unsigned long pointer = (c - 0x81) * 12600UL + (second - 0x30) * 1260UL +
                                    (byte(i + 2) - 0x81) * 10UL + (byte(i + 3) - 0x30);
      // The four-byte forms of characters GB18030-2022 gave two-byte
      // codes, which glibc no longer reads.
      if (pointer >= 19057 && pointer <= 19064) {
        flush(i);
        append_utf8(out, 0x9FB4 + (pointer - 19057));
      } else if (pointer >= 39076 && pointer <= 39085) {
        flush(i);
        append_utf8(out, 0xFE10 + (pointer - 39076));
      } else if (pointer <= 39419 || (pointer >= 189000 && pointer <= 1237575)) {
        sequence(i, 4);
      } else {
        mark(i);
      }
      i += 3;
    } else if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) {
      const auto* own =
          std::find_if(std::begin(PAIRS), std::end(PAIRS),
                       [code = c << 8 | second](const auto& pair) { return pair.first == code; });
      if (own != std::end(PAIRS)) {
        flush(i);
        append_utf8(out, own->second);
      } else {
        sequence(i, 2);
      }
      ++i;
    } else {
      mark(i);
      if (second >= 0x80) ++i;  // an ASCII byte is read again
    }
    ascii = i + 1;
  }
  flush(bytes.size());
  if (cd != reinterpret_cast<iconv_t>(-1)) g_mime_iconv_close(cd);
  return out;
}

// The double-byte encodings of East Asia as browsers cut their bytes into
// characters: which bytes stand alone, which lead, and which may follow a
// lead. Each pair goes to iconv on its own, so a pair no table holds is one
// mark and an ASCII byte after a lead is read again, as browsers do.
enum class DoubleByte { shift_jis, euc_kr, big5, euc_jp };

std::string decode_double_byte(std::string_view bytes, DoubleByte kind, std::string_view encoding) {
  const auto is_lead = [kind](unsigned b) {
    switch (kind) {
      case DoubleByte::shift_jis:
        return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
      case DoubleByte::euc_kr:
      case DoubleByte::big5:
        return b >= 0x81 && b <= 0xFE;
      case DoubleByte::euc_jp:
        return b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE);
    }
    return false;
  };
  const auto is_trail = [kind](unsigned lead, unsigned b) {
    switch (kind) {
      case DoubleByte::shift_jis:
        return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
      case DoubleByte::euc_kr:
        return b >= 0x41 && b <= 0xFE;
      case DoubleByte::big5:
        return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
      case DoubleByte::euc_jp:
        return lead == 0x8E ? b >= 0xA1 && b <= 0xDF : b >= 0xA1 && b <= 0xFE;
    }
    return false;
  };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  // EUC-JP's JIS X 0208 pairs and half-width katakana are read as their
  // Windows-31J bytes (as ISO-2022-JP's are), not by glibc's EUC-JP-MS,
  // whose rows 85 to 94 are private use; JIS X 0212 is EUC-JP-MS's alone.
  const bool euc_jp = kind == DoubleByte::euc_jp;
  iconv_t cd = g_mime_iconv_open("UTF-8", euc_jp ? "CP932" : std::string(encoding).c_str());
  iconv_t jis_x_0212 = euc_jp ? g_mime_iconv_open("UTF-8", std::string(encoding).c_str()) : nullptr;
  Batch batch(cd, out);
  const auto byte = [bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t plain = 0;  // where the bytes read alone not yet taken begin
  const auto take_plain = [&](std::size_t end) {
    if (end > plain) batch.add_run(bytes.substr(plain, end - plain));
    plain = end;
  };
  const auto mark = [&] {
    batch.flush();
    out.append(REPLACEMENT);
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned c = byte(i);
    if (c < 0x80 || (kind == DoubleByte::shift_jis && c >= 0xA1 && c <= 0xDF)) continue;
    take_plain(i);
    if (kind == DoubleByte::shift_jis && c == 0x80) {
      batch.flush();
      out.append("\xC2\x80");  // read as the control of that value
      plain = i + 1;
      continue;
    }
    if (!is_lead(c) || i + 1 == bytes.size()) {
      mark();
      plain = i + 1;
      continue;
    }
    std::size_t length = 2;
    unsigned lead = c;
    if (euc_jp && c == 0x8F && byte(i + 1) >= 0xA1 && byte(i + 1) <= 0xFE) {
      if (i + 2 == bytes.size()) {
        mark();
        plain = bytes.size();
        break;
      }
      lead = byte(i + 1);
      length = 3;
    }
    const unsigned trail = byte(i + length - 1);
    // JIS X 0212 ends before IBM's kanji, which glibc's EUC-JP-MS puts after
    // its row 83, and the private-use rows after them.
    const bool beyond_0212 = length == 3 && (lead > 0xF3 || (lead == 0xF3 && trail >= 0xF3));
    if (!is_trail(lead, trail) || beyond_0212) {
      mark();
      // An ASCII byte is read again; any other goes with the lead. Of the
      // three-byte form, the second byte was taken as the lead and is never
      // read again.
      if (trail >= 0x80) {
        i += length - 1;
      } else {
        i += length - 2;
      }
    } else if (euc_jp && length == 2) {
      std::string pair;
      if (c == 0x8E) {
        pair.push_back(static_cast<char>(trail));  // katakana: the same byte
      } else {
        append_windows_31j(pair, c - 0x80, trail - 0x80);
      }
      batch.add_character(pair);
      i += 1;
    } else if (euc_jp) {
      batch.flush();
      const std::string_view triple = bytes.substr(i, 3);
      std::string piece;
      if (triple == "\x8F\xA2\xC3") {
        piece = "\xC2\xA6";  // the broken bar, which glibc reads as the full-width one
      } else if (jis_x_0212 != reinterpret_cast<iconv_t>(-1)) {
        convert_with(jis_x_0212, triple, 3, piece);
      }
      out += piece.empty() ? std::string(REPLACEMENT) : piece;
      i += 2;
    } else {
      batch.add_character(bytes.substr(i, 2), trail < 0x80);
      i += 1;
    }
    plain = i + 1;
  }
  take_plain(bytes.size());
  batch.flush();
  if (cd != reinterpret_cast<iconv_t>(-1)) g_mime_iconv_close(cd);
  if (jis_x_0212 != nullptr && jis_x_0212 != reinterpret_cast<iconv_t>(-1)) g_mime_iconv_close(jis_x_0212);
  return out;
}

// UTF-16 in the byte order its label names, unless a byte order mark says
// otherwise; the mark is no part of the text. An unpaired surrogate is one
// mark, and the code unit after it is read as it stands; at the end, an odd
// byte, a lead surrogate or both are one mark together.
std::string decode_utf16(std::string_view bytes, std::string_view encoding) {
  bool big_endian = encoding == "UTF-16BE";
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    big_endian = bytes.front() == '\xFE';
    bytes.remove_prefix(2);
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char32_t lead = 0;  // a lead surrogate waiting for its trail
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    const char32_t unit = big_endian ? (first << 8 | second) : (second << 8 | first);
    if (lead != 0) {
      const char32_t pending = std::exchange(lead, 0);
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((pending - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      out.append(REPLACEMENT);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append(REPLACEMENT);
    } else {
      append_utf8(out, unit);
    }
  }
  if (lead != 0 || i < bytes.size()) out.append(REPLACEMENT);
  return out;
}

std::optional<std::string> decode(std::string_view bytes, std::string_view encoding) {
  if (encoding == "ISO-2022-JP") return decode_iso_2022_jp(bytes);
  if (encoding == "GB18030") return decode_gb18030(bytes);
  if (encoding == "CP932") return decode_double_byte(bytes, DoubleByte::shift_jis, encoding);
  if (encoding == "CP949") return decode_double_byte(bytes, DoubleByte::euc_kr, encoding);
  if (encoding == "BIG5-HKSCS") return decode_double_byte(bytes, DoubleByte::big5, encoding);
  if (encoding == "EUC-JP-MS") return decode_double_byte(bytes, DoubleByte::euc_jp, encoding);
  if (const auto* table = corrected_table(encoding)) return decode_single_byte(bytes, *table);
  if (encoding.starts_with("UTF-16")) return decode_utf16(bytes, encoding);
  return convert(bytes, std::string(encoding).c_str());
}

// Whether text that is not well-formed UTF-8 is UTF-8 in places: it holds a
// sequence of two bytes or more that is well formed, or the first two bytes
// or more of one cut off by its end, which is what a character cut where a
// mailer folds or a footer starts leaves. A lone byte past ASCII is as likely
// a Windows-1252 letter.
bool is_utf8_in_places(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(bytes, pos);
    if (pos - start < 2) continue;
    if (c != 0xFFFD || bytes.substr(start, pos - start) == REPLACEMENT) return true;
    if (pos == bytes.size()) return true;
  }
  return false;
}

// Text declared as UTF-8 or ASCII, or not declared at all. Mail so declared
// often carries other 8-bit text, and Windows-1252 is the usual culprit: it
// is read so when nothing in it is UTF-8. Text that is UTF-8 in places stays
// UTF-8 with a mark for each broken sequence, as one stray byte in a
// signature must not garble the whole text.
std::string utf8_or_windows_1252(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // Each broken sequence one U+FFFD, as the Encoding Standard reads UTF-8.
  if (is_utf8_in_places(bytes)) return text_from_bytes(bytes);
  return text_from_bytes(decode_single_byte(bytes, *corrected_table("CP1252")));
}

}  // namespace

std::string to_utf8(std::string_view bytes, const char* charset) {
  ensure_gmime();
  const std::string_view label = charset != nullptr ? charset : "";
  const auto encoding = encoding_of_label(label);
  if (label.empty() || is_ascii_label(label) || encoding == "UTF-8" || (!encoding && is_utf8_name(charset))) {
    return utf8_or_windows_1252(bytes);
  }
  // Labels are read as browsers read them (ISO-8859-1 as Windows-1252,
  // Shift_JIS as Windows-31J and so on); a label they do not know is handed
  // to iconv as it stands.
  if (auto converted = encoding ? decode(bytes, *encoding) : convert(bytes, charset)) {
    return text_from_bytes(*converted);
  }
  return utf8_or_windows_1252(bytes);
}

}  // namespace tw::mime
