#pragma once
// Encoded words (RFC 2047) as mailers really write them, put into a form
// GMime decodes right. Some mailers fold a long text by cutting its bytes
// between encoded words, even inside a character; each word then decodes to
// a broken piece. Some leave base64 unpadded or pad it more than needed,
// which GMime's decoder reads short: it drops a group that is not whole. And
// mailers label text with a charset whose larger relative they wrote
// (Windows-1252 as ISO-8859-1 or US-ASCII, Windows-31J as Shift_JIS; see
// charset_labels.hpp), or write the label with blanks around it, so quotes,
// dashes, the euro sign or circled numbers would turn into control
// characters, replacement marks or "?". Every word is read as a body in its
// charset is, by the same decoders: a header shows what the same bytes show
// in a message's text.

#include <optional>
#include <string>
#include <string_view>

namespace tw::mime {

// The value with each run of adjacent encoded words (only blanks between
// them) made into one padded UTF-8 word: the words of one charset are joined
// before they are decoded, as a body in that charset is decoded (to_utf8: a
// byte no table maps is U+FFFD, text labelled UTF-8 or US-ASCII holding no
// UTF-8 at all is Windows-1252; a label is read without the blanks around
// it; a NUL is U+FFFD, which GMime would show as "?"), and
// a base64 payload gives every whole byte it holds, padded or not. The rest
// of the value is kept as it stands. Absent when it holds no encoded word.
std::optional<std::string> mend_encoded_words(std::string_view value);

// The value of the parameter `name` ("filename", "name") in a Content-Type
// or Content-Disposition value (unfolded), decoded to UTF-8, when its first
// occurrence (the one the MIME parser takes) is written in a form the parser
// misreads: RFC 2231 sections, which may come in any order and may split a
// character, or an RFC 2231 charset label that GMime reads otherwise than
// browsers do, or encoded words, which are all read here (see above).
// The sections are joined in the order of their numbers before the bytes
// are decoded, and labels are read as mend_encoded_words reads them. Absent
// when the parameter is missing or written so that the parser reads it right.
std::optional<std::string> mend_parameter(std::string_view header_value, std::string_view name);

}  // namespace tw::mime
