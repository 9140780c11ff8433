#include "mime/gmime.hpp"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "imap/text.hpp"
#include "mime/encoded_words.hpp"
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

// Converts with iconv; a byte it cannot read becomes U+FFFD and the
// conversion goes on after it. Absent when iconv does not know the charset.
std::optional<std::string> convert(std::string_view bytes, const char* charset) {
  iconv_t cd = g_mime_iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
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
    ++in;
    --in_left;
  }
  char* outp = buffer;
  std::size_t out_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &outp, &out_left);
  out.append(buffer, static_cast<std::size_t>(outp - buffer));
  g_mime_iconv_close(cd);
  return out;
}

bool is_utf8_name(const char* charset) {
  const char* canon = g_mime_charset_canon_name(charset);
  if (canon == nullptr) return false;
  return g_ascii_strcasecmp(canon, "utf-8") == 0 || g_ascii_strcasecmp(canon, "us-ascii") == 0;
}

}  // namespace

std::string to_utf8(std::string_view bytes, const char* charset) {
  ensure_gmime();
  // Mail declared as ASCII or UTF-8 often carries other 8-bit text; what is
  // not valid UTF-8 is read as Windows-1252, the usual culprit.
  if (charset == nullptr || *charset == '\0' || is_utf8_name(charset) || is_ascii_label(charset)) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return text_from_bytes(convert(bytes, "WINDOWS-1252").value_or(std::string(bytes)));
  }
  // ISO-8859-1 has no characters at 0x80 to 0x9F, only controls no text
  // uses; Windows-1252 has its quotes, dashes and euro sign there.
  if (is_windows_1252_label(charset)) {
    return text_from_bytes(convert(bytes, "WINDOWS-1252").value_or(std::string(bytes)));
  }
  if (auto converted = convert(bytes, charset)) return text_from_bytes(*converted);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return text_from_bytes(convert(bytes, "WINDOWS-1252").value_or(std::string(bytes)));
}

}  // namespace tw::mime
