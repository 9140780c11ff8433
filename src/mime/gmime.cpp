#include "mime/gmime.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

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

std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  auto stream = memory_stream();
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  return stream_bytes(stream.get());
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
        // JIS row and cell to the Windows-31J bytes of the same character.
        const unsigned lead = (c + 1) / 2 + (c <= 0x5E ? 0x70 : 0xB0);
        const unsigned cell = (c % 2 == 1) ? trail + (trail >= 0x60 ? 0x20 : 0x1F) : trail + 0x7E;
        pairs.push_back(static_cast<char>(lead));
        pairs.push_back(static_cast<char>(cell));
        break;
      }
    }
  }
  flush();
  if (cd != reinterpret_cast<iconv_t>(-1)) g_mime_iconv_close(cd);
  return out;
}

// UTF-16 in the byte order its label names, unless a byte order mark says
// otherwise; the mark is no part of the text.
std::optional<std::string> decode_utf16(std::string_view bytes, std::string_view encoding) {
  if (bytes.starts_with("\xFF\xFE")) return convert(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return convert(bytes.substr(2), "UTF-16BE");
  return convert(bytes, std::string(encoding).c_str());
}

std::optional<std::string> decode(std::string_view bytes, std::string_view encoding) {
  if (encoding == "ISO-2022-JP") return decode_iso_2022_jp(bytes);
  if (encoding.starts_with("UTF-16")) return decode_utf16(bytes, encoding);
  return convert(bytes, std::string(encoding).c_str());
}

std::string utf8_or_windows_1252(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return text_from_bytes(convert(bytes, "CP1252").value_or(std::string(bytes)));
}

}  // namespace

std::string to_utf8(std::string_view bytes, const char* charset) {
  ensure_gmime();
  const std::string_view label = charset != nullptr ? charset : "";
  const auto encoding = encoding_of_label(label);
  // Mail declared as ASCII or UTF-8 often carries other 8-bit text; what is
  // not valid UTF-8 is read as Windows-1252, the usual culprit.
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
