// Strings are scanned several bytes at a time; every byte that needs a
// closer look must be found at whatever offset it stands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/message.hpp"
#include "records/record.hpp"

namespace tw {
namespace {

TEST(StringScan, SpecialByteAtEveryOffset) {
  struct Case {
    std::string special;  // as it stands in the JSON text
    std::string decoded;  // empty: the text must be refused
  };
  const Case cases[] = {
      {"\\\"", "\""},      {"\\\\", "\\"},        {"\\n", "\n"},      {"\\u00e4", "\u00E4"},
      {"\u00E4", "\u00E4"}, {"\U0001F600", "\U0001F600"}, {"\x7F", "\x7F"}, {"~", "~"},
      {" ", " "},          {"\x1F", ""},          {"\n", ""},         {std::string(1, '\0'), ""},
      {"\xFF", ""},        {"\xC3", ""},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 18; ++before) {
      for (std::size_t after : {0, 1, 7, 9}) {
        const std::string text = "\"" + std::string(before, 'a') + c.special + std::string(after, 'b') + "\"";
        const auto result = json::parse<std::string>(text);
        if (c.decoded.empty()) {
          EXPECT_FALSE(result.ok()) << before << " " << after << " " << text;
        } else {
          ASSERT_TRUE(result.ok()) << text << ": " << result.error();
          EXPECT_EQ(*result, std::string(before, 'a') + c.decoded + std::string(after, 'b'));
        }
      }
    }
  }
}

TEST(StringScan, UnterminatedAtEveryLength) {
  for (std::size_t n = 0; n < 20; ++n) {
    const auto result = json::parse<std::string>("\"" + std::string(n, 'x'));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "EOF while parsing a string at line 1 column " + std::to_string(n + 1));
  }
}

// A string is measured while it is checked and then built once: plain text
// is copied, escapes are decoded straight into the target. Around the
// inline capacity, around the 16-byte blocks and with escapes at the edges,
// the result must be the decoded text, and decoded escapes must sit in a
// buffer of just their size.
TEST(StringScan, DecodedTextIsBuiltAtItsSize) {
  const std::string inline_capacity_probe;
  const std::size_t inline_capacity = inline_capacity_probe.capacity();
  struct Case {
    std::string text;  // between the quotes
    std::string decoded;
  };
  const std::string a15(15, 'a');
  const std::string a16(16, 'a');
  const std::string b31(31, 'b');
  std::vector<Case> cases = {
      {a15, a15},
      {a16, a16},
      {a15 + "\u00E4", a15 + "\u00E4"},
      {"\\n" + a15, "\n" + a15},
      {a15 + "\\n", a15 + "\n"},
      {"\\\"" + std::string(13, 'a') + "\\\"", "\"" + std::string(13, 'a') + "\""},  // 15 decoded from 17
      {"\\\"" + std::string(14, 'a') + "\\\"", "\"" + std::string(14, 'a') + "\""},  // 16 decoded from 18
      {"\\u0041" + std::string(14, 'a'), "A" + std::string(14, 'a')},
      {"\\u0041" + a15, "A" + a15},
      {"\\u00e4" + std::string(13, 'a'), "\u00E4" + std::string(13, 'a')},
      {"\\u20ac" + std::string(13, 'a'), "\u20AC" + std::string(13, 'a')},
      {"\\ud83d\\ude00" + std::string(12, 'a'), "\U0001F600" + std::string(12, 'a')},
      {"\\ud83d\\ude00" + a15 + "\\ud83d\\ude00", "\U0001F600" + a15 + "\U0001F600"},
      {b31 + "\\t" + b31, b31 + "\t" + b31},
      {std::string(30, 'b') + "\\u00e4\\\\" + std::string(30, 'b'), std::string(30, 'b') + "\u00E4\\" + std::string(30, 'b')},
      {a16 + "\\/" + a16 + "\\/" + a16 + "\\/", a16 + "/" + a16 + "/" + a16 + "/"},
      {"\u00E4\\u00e4\u20AC" + b31 + "\\r", "\u00E4\u00E4\u20AC" + b31 + "\r"},
  };
  for (const auto& c : cases) {
    const auto result = json::parse<std::string>("\"" + c.text + "\"");
    ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
    const std::string& got = *result;
    EXPECT_EQ(got, c.decoded) << c.text;
    if (c.text.find('\\') != std::string::npos) {
      EXPECT_EQ(got.capacity(), std::max(got.size(), inline_capacity)) << c.text;
    }
  }
}

// A target that already holds text, with room or without, ends up holding
// exactly the decoded string.
TEST(StringScan, ReadReplacesWhatTheTargetHeld) {
  const std::string held[] = {"", "short", std::string(100, 'x')};
  const std::pair<std::string, std::string> texts[] = {
      {"\"ab\"", "ab"},
      {"\"a\\nb\"", "a\nb"},
      {"\"" + std::string(40, 'c') + "\"", std::string(40, 'c')},
      {"\"" + std::string(40, 'c') + "\\u00e4\"", std::string(40, 'c') + "\u00E4"},
  };
  for (const auto& before : held) {
    for (const auto& [text, decoded] : texts) {
      std::string target = before;
      json::TextReader reader(text);
      reader.read_string(target);
      reader.finish();
      EXPECT_EQ(target, decoded) << before.size() << " " << text;
    }
  }
}

// Keys are taken by their bytes when they are the ones expected next, and
// decoded otherwise; both must find the same field.
TEST(StringScan, KeysMatchWithAndWithoutTheExpectedBytes) {
  const char* const texts[] = {
      R"({"accountId":"a","folder":"f","uid":7,"references":[],"subject":"s","to":[],"cc":[],"date":"d","seen":true,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":9})",
      R"({ "accountId" : "a" , "folder" : "f" , "uid" : 7 , "references" : [ ] , "subject" : "s" , "to" : [ ] , "cc" : [ ] , "date" : "d" , "seen" : true , "flagged" : false , "answered" : false , "draft" : false , "hasAttachments" : false , "size" : 9 })",
      R"({"\u0061ccountId":"a","fold\u0065r":"f","uid":7,"references":[],"subject":"s","to":[],"cc":[],"date":"d","seen":true,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":9})",
      R"({"size":9,"hasAttachments":false,"draft":false,"answered":false,"flagged":false,"seen":true,"date":"d","cc":[],"to":[],"subject":"s","references":[],"uid":7,"folder":"f","accountId":"a"})",
      R"({"accountI":1,"accountIdx":2,"accountId":"a","folder":"f","uid":7,"reference":[],"references":[],"subject":"s","to":[],"cc":[],"date":"d","seen":true,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":9})",
  };
  for (const char* text : texts) {
    const auto summary = json::parse<MessageSummary>(text);
    ASSERT_TRUE(summary.ok()) << text << ": " << summary.error();
    EXPECT_EQ(summary->accountId, "a") << text;
    EXPECT_EQ(summary->folder, "f") << text;
    EXPECT_EQ(summary->uid, 7u) << text;
    EXPECT_TRUE(summary->seen) << text;
    EXPECT_EQ(summary->size, 9u) << text;
  }
}

// The fast paths look a few bytes ahead of the cursor; a text cut anywhere
// must be refused without a read past its end (each prefix sits in a buffer
// of exactly its size, so the address sanitizer sees any overrun).
TEST(StringScan, TextCutAnywhereIsRefusedWithoutReadingPastIt) {
  MessageSummary summary;
  summary.accountId = "0123456789abcdef0123";
  summary.subject = "Re: \u00C4nderung \"Entwurf\"\tv2";
  summary.references = {"<a@b>", "<c@d>"};
  summary.from = Address{"Anna M\u00FCller", "anna@example.com"};
  summary.to = {Address{std::nullopt, "b@example.com"}};
  FolderCache cache;
  cache.messages = {summary, summary};
  std::string text;
  serialize_folder_cache(text, cache);
  for (std::size_t n = 0; n < text.size(); ++n) {
    const std::vector<char> cut(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(parse_folder_cache(std::string_view(cut.data(), cut.size())).ok()) << n;
  }
  EXPECT_TRUE(parse_folder_cache(text).ok());
}

}  // namespace
}  // namespace tw
