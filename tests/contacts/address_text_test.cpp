/*
 * Checks how the text of an address field is split into entries, how each entry yields an address
 * and an optional display name, and how both are put back together. Splitting comes first and
 * keeps quotes and brackets in the entry, because the two extractors need them to find their
 * parts. The last test runs the whole circle, since formatting has to quote whatever splitting
 * would otherwise cut.
 */
#include "contacts/address_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/record_printer.hpp"

namespace tw {
namespace {

using Entries = std::vector<std::string>;

TEST(ParseAddressList, SplitsOnlyOutsideQuotesAndBrackets) {
  struct Case {
    std::string text;
    Entries expected;
  };
  // Commas and semicolons both separate, entries are trimmed of Unicode white space, and empty
  // ones are dropped, so " , ;; " gives no entries at all.
  const Case cases[] = {
      {"", {}},
      {" , ;; ", {}},
      {"a@x.de", {"a@x.de"}},
      {"a@x.de, b@x.de; c@x.de", {"a@x.de", "b@x.de", "c@x.de"}},
      {"a@x.de,,b@x.de;", {"a@x.de", "b@x.de"}},
      {"\"Doe, Jane\" <jane@x.de>, b@x.de", {"\"Doe, Jane\" <jane@x.de>", "b@x.de"}},
      {"\"A; B\" <ab@x.de>", {"\"A; B\" <ab@x.de>"}},
      {"Jane <jane,doe@x.de>; b@x.de", {"Jane <jane,doe@x.de>", "b@x.de"}},
      {"\u00a0 J\u00f6rg <j@x.de>\u3000,\tb@x.de\n", {"J\u00f6rg <j@x.de>", "b@x.de"}},
      // An unclosed quote keeps every later separator inside the entry.
      {"\"open, a@x.de, b@x.de", {"\"open, a@x.de, b@x.de"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_address_list(c.text), c.expected) << c.text;
  }
}

TEST(ExtractAddress, TakesTheBracketedOrWholeEntry) {
  struct Case {
    std::string entry;
    std::string expected;
  };
  // Quotes, white space and control characters are removed from inside the address too, while
  // letter case is kept. The literal with \x01 is split in two because the following "e" would
  // otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"jane@x.de", "jane@x.de"},
      {"Jane Doe <Jane@X.de>", "Jane@X.de"},
      {"  \"jane@x.de\"  ", "jane@x.de"},
      {"\"\"jane@x.de\"\"", "jane@x.de"},
      {"< jane @ x.de >", "jane@x.de"},
      {"j\u00a0a\tn\x01" "e\u0085@x.de", "jane@x.de"},
      {"A <first@x.de> B <second@x.de>", "second@x.de"},
      // The last "<" has no ">" after it: the whole entry, name and "<" included.
      {"Jane <jane@x.de", "Jane<jane@x.de"},
      {"a <b@x.de> <c@x.de", "a<b@x.de><c@x.de"},
      {"<>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_address(c.entry), c.expected) << c.entry;
  }
}

TEST(ExtractDisplayName, TakesTheTextBeforeTheLastBracket) {
  struct Case {
    std::string entry;
    std::optional<std::string> expected;
  };
  // A name that is empty once quotes, control characters and outer white space are gone counts as
  // no name, not as an empty string. Inner runs of white space shrink to one space.
  const Case cases[] = {
      {"jane@x.de", std::nullopt},
      {"<jane@x.de>", std::nullopt},
      {"   <jane@x.de>", std::nullopt},
      {"\"\" <jane@x.de>", std::nullopt},
      {"Jane Doe <jane@x.de>", "Jane Doe"},
      {"\"Doe, Jane\" <jane@x.de>", "Doe, Jane"},
      {"  J\"a\"ne\x07 \u0085<jane@x.de>", "Jane"},
      {"\u00a0J\u00f6rg M\u00fcller\u2003<j@x.de>", "J\u00f6rg M\u00fcller"},
      {"A <a@x.de> B <b@x.de>", "A <a@x.de> B"},
      // White space parts words however it is written.
      {"Tab\tName <a@x.de>", "Tab Name"},
      {"\"Anna \t\r\n M\u00fcller\" <a@x.de>", "Anna M\u00fcller"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_display_name(c.entry), c.expected) << c.entry;
  }
}

TEST(FormatAddress, QuotesOnlyNamesThatWouldChangeTheEntry) {
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  // A comma, semicolon, at sign, quote or angle bracket makes the name quoted, and quotes inside
  // it are dropped rather than escaped. An empty name differs from an absent one: it still
  // produces the bracketed form.
  const Case cases[] = {
      {std::nullopt, "jane@x.de"},
      {"Jane Doe", "Jane Doe <jane@x.de>"},
      {"", " <jane@x.de>"},
      {"Doe, Jane", "\"Doe, Jane\" <jane@x.de>"},
      {"Jane \"JD\" Doe", "\"Jane JD Doe\" <jane@x.de>"},
      {"a;b", "\"a;b\" <jane@x.de>"},
      {"jane@work", "\"jane@work\" <jane@x.de>"},
      {"<Jane>", "\"<Jane>\" <jane@x.de>"},
      {"O'Brien (Büro)", "O'Brien (Büro) <jane@x.de>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_address(Address{c.name, "jane@x.de"}), c.expected) << c.expected;
  }
}

TEST(AddressText, FormattedEntriesSplitAndParseBack) {
  // Without quoting, "Doe, Jane" and "a;b@c" would each break in two and the field would split
  // into six entries instead of four.
  const std::optional<std::string> names[] = {std::nullopt, "Jane Doe", "Doe, Jane", "a;b@c"};
  std::string field;
  for (const auto& name : names) {
    if (!field.empty()) field += ", ";
    field += format_address(Address{name, "jane@x.de"});
  }
  auto entries = parse_address_list(field);
  ASSERT_EQ(entries.size(), std::size(names));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(extract_address(entries[i]), "jane@x.de");
    EXPECT_EQ(extract_display_name(entries[i]), names[i]);
  }
}

}  // namespace
}  // namespace tw
