/*
 * Pins utf7_encode and utf7_decode, the modified UTF-7 of IMAP mailbox names, with fixed pairs for
 * each direction and then a round trip.
 */
#include "imap/utf7.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

TEST(Utf7, Encode) {
  // ü is U+00FC: the bits 000000 001111 110000, padded with two zeros, give the letters A, P and
  // w.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Entwürfe", "Entw&APw-rfe"},
      {"Gelöschte Objekte", "Gel&APY-schte Objekte"},
      {"a&b", "a&-b"},
      {"a\tb", "a&AAk-b"},
      {"\x7f", "&AH8-"},
      {"\U0001F600", "&2D3eAA-"},
      {"INBOX/Sent Items", "INBOX/Sent Items"},
      {"ä ö", "&AOQ- &APY-"},
      {"日本語", "&ZeVnLIqe-"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf7_encode(in), out) << in;
}

TEST(Utf7, Decode) {
  // A run that cannot be decoded stays as it was written, but a lone surrogate becomes U+FFFD: 2D0
  // holds D83D without its second half.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Entw&APw-rfe", "Entwürfe"},
      {"&-", "&"},
      {"a&b", "a&b"},
      {"&AA-", "&AA-"},
      {"&AP/8-", "&AP/8-"},
      {"&AP=8-", "&AP=8-"},
      {"&2D0-", "\xEF\xBF\xBD"},
      {"&2D3eAA-", "\U0001F600"},
      {"&3gA-", "\xEF\xBF\xBD"},
      // Padding accepted when correct; stray low bits ignored.
      {"&APw=-", "ü"},
      {"&APw==-", "&APw==-"},
      {"&APx-", "ü"},
      // Impossible length.
      {"&A-", "&A-"},
      // Non-canonical runs are still decoded.
      {"&AGEAYg-", "ab"},
      {"&AAA-", std::string("\0", 1)},
      {"x&-y&APw-&Z", "x&yü&Z"},
      {"&ZeVnLIqe-", "日本語"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf7_decode(in), out) << in;
}

TEST(Utf7, RoundTrip) {
  // The explicit length 10 keeps the text after the NUL, which a plain literal would lose.
  const std::vector<std::string> names = {
      "Entwürfe", "a&b&&c", "&", "&-", "Ünïcödé & \U0001F600 mixed", "\U0001F600\U0001F601", "tab\tand\nnewline",
      std::string("nul\0inside", 10), "Ελληνικά/Κάδος", "-&-&", "\u00A0\u2028", "plain"};
  for (const auto& name : names) EXPECT_EQ(utf7_decode(utf7_encode(name)), name) << name;
}

}  // namespace
}  // namespace tw
