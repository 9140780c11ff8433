#pragma once
// Charset labels read as browsers read them. Mailers name a charset and
// write its larger Windows or regional relative: "Shift_JIS" text holds
// Windows-31J's circled numbers, "EUC-KR" text Windows-949's extra
// syllables, "Big5" text the Hong Kong characters, "ISO-8859-9" text
// Windows-1254's quotes and dashes. Browsers settled on one table that maps
// every label to the encoding text so labelled is read as (the WHATWG
// Encoding Standard's); mail is read by the same table.

#include <optional>
#include <string_view>

namespace tw::mime {

// The iconv name of the encoding text labelled `label` is read as, for a
// label of that table in any letter case, white space around it ignored:
// "CP932" for "Shift_JIS", "CP949" for "EUC-KR", "BIG5-HKSCS" for "Big5",
// "CP1252" for "ISO-8859-1", "GB18030" for GB2312 and GBK. Where glibc has
// no exact match the name is its closest superset: "EUC-JP-MS" for EUC-JP.
// Many names are read otherwise than iconv reads them (to_utf8 does it):
// "ISO-2022-JP" needs the NEC rows glibc's decoder lacks, the UTF-16 ones
// give way to a byte order mark, GB18030 has the euro sign at 0x80, the
// double-byte ones are cut into characters as browsers cut them, EUC-JP's
// two-byte rows are Windows-31J's, and some single-byte encodings have
// bytes of their own ("KOI8-U" is read as KOI8-RU). Absent for a label
// outside the table and for the labels browsers refuse to read as text
// ("ISO-2022-KR", "HZ-GB-2312", "ISO-2022-CN"), which mail still carries
// and iconv reads as named, and for "x-user-defined", which is no text
// encoding.
std::optional<std::string_view> encoding_of_label(std::string_view label);

// Whether the label is one of US-ASCII's names.
bool is_ascii_label(std::string_view label);

}  // namespace tw::mime
