#pragma once
// A thin owning layer over GMime 3: GObjects, GLib strings and memory
// streams released by their destructors, the library set up once per
// process, and the limits every message handed to GMime is held to.

#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tw::mime {

// A fetched message can be no larger than one IMAP response may be.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 268'435'456;
// Multipart and attached-message levels that are walked; parts below are
// left out. GMime's parser bounds its own recursion (1024 multipart and 512
// message levels in 3.2), so hostile nesting never reaches the stack's end.
inline constexpr std::size_t MAX_MIME_DEPTH = 64;
// Leaf parts kept from one message; later ones are left out.
inline constexpr std::size_t MAX_MIME_PARTS = 10'000;

// Sets GMime up the first time it is called, from any thread; later calls
// return at once. Every function of this layer calls it.
void ensure_gmime();

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns (a *_new or construct result).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a reference of its own to an object another one owns.
template <typename T>
GObjectPtr<T> retain(T* object) {
  if (object != nullptr) g_object_ref(object);
  return GObjectPtr<T>(object);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// A string GLib allocated (g_free on destruction).
using GCharPtr = std::unique_ptr<char, GFree>;

// The text of a GLib string, "" for null; the string is released.
std::string take_gchar(char* text);

// A read-only stream over a copy of the bytes.
GObjectPtr<GMimeStream> memory_stream(std::string_view bytes);
// An empty stream to write into; read it back with stream_bytes.
GObjectPtr<GMimeStream> memory_stream();
// Everything written to a stream made by memory_stream().
std::string stream_bytes(GMimeStream* stream);

// Format options that end lines in CR LF, as messages travel; owned.
struct FormatOptionsFree {
  void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};
using FormatOptionsPtr = std::unique_ptr<GMimeFormatOptions, FormatOptionsFree>;
FormatOptionsPtr crlf_format_options();

// The bytes GMime writes for an object (a message or a part).
std::string write_object(GMimeObject* object, GMimeFormatOptions* options);

// The decoded content of a leaf part (transfer encoding undone), bytes as
// they are; "" when it has none. Where some of the content could not be
// decoded (a base64 group of one letter, six bits of a byte), `gaps` holds
// the offset in `bytes` at which it is missing, in order; content without
// gaps is whole.
struct DecodedContent {
  std::string bytes;
  std::vector<std::size_t> gaps;
};
DecodedContent decoded_content(GMimePart* part);

// Text in any charset made into valid UTF-8: converted from `charset` when
// it is known; text labelled UTF-8 or ASCII, unlabelled or in a charset
// nothing knows is read as UTF-8, each broken sequence one U+FFFD, unless no
// multi-byte sequence in it is UTF-8: then it is Windows-1252. Any byte that
// still does not fit becomes U+FFFD.
// (Texts GMime already decoded go through text_from_bytes, imap/text.hpp.)
std::string to_utf8(std::string_view bytes, const char* charset);

// The six bits a letter of base64 stands for; -1 for what is no letter.
int base64_value(char c);

}  // namespace tw::mime
