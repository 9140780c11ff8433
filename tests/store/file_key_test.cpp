#include "store/file_key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

TEST(SafeFileKey, EscapesEveryByteOutsideTheSafeSet) {
  struct Case {
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {"INBOX", "%49%4E%42%4F%58"},
      {"inbox", "inbox"},
      {"", ""},
      {"\xC3\xA4", "%C3%A4"},
      {"a-b_c09", "a-b_c09"},
      {"Sent Items/2024.old\\%", "%53ent%20%49tems%2F2024%2Eold%5C%25"},
      // 40 upper-case letters escape to exactly 120 bytes: kept whole.
      {std::string(40, 'A'), [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "%41";
         return s;
       }()},
      // 121 bytes: the first 100, "~" and the hash of the whole key.
      {std::string(121, 'a'), std::string(100, 'a') + "~ea8a536aa68d0114"},
      // The cut may fall inside an escape: 41 x "%41" is 123 bytes.
      {std::string(41, 'A'), [] {
         std::string s;
         for (int i = 0; i < 33; ++i) s += "%41";
         return s + "%~1cd1d1809306f044";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(safe_file_key(c.key), c.expected);
  }
  EXPECT_EQ(safe_file_key(std::string(120, 'b')), std::string(120, 'b'));
  EXPECT_EQ(safe_file_key(std::string(121, 'a')).size(), 117u);
}

TEST(SafeFileKey, LongKeysSharingTheirPrefixStayApart) {
  const std::string prefix(130, 'x');
  const std::string one = safe_file_key(prefix + "1");
  const std::string two = safe_file_key(prefix + "2");
  EXPECT_NE(one, two);
  EXPECT_EQ(one.substr(0, 101), two.substr(0, 101));
}

}  // namespace
}  // namespace tw
