/*
 * Compares html_to_text with a table of small inputs and their exact plain text, then feeds it
 * runs of two million characters that never complete a tag or an entity.
 */
#include "mime/html_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

TEST(HtmlText, Rendering) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<p>One</p><p>Two</p>", "One\n\nTwo"},
      {"a<br>b<BR/>c", "a\nb\nc"},
      {"<head><title>T</title><style>p { color: red }</style></head><body>Hi</body>", "Hi"},
      {"x<script type=\"text/javascript\">if (a < b) alert(1)</SCRIPT>y", "xy"},
      {"a<!-- hidden <p> -->b", "ab"},
      {"  lots   of\n\n  space  ", "lots of space"},
      {"&amp;&lt;&gt;&quot;&apos;&nbsp;&#65;&#x42;&#X43;", "&<>\"' ABC"},
      {"&unknown; &amp &#xZZ; &#99999999;", "&unknown; &amp &#xZZ; &#99999999;"},
      {"<div>a</div><div>b</div>", "a\n\nb"},
      {"<ul><li>one</li><li>two</li></ul>", "one\n\ntwo"},
      {"unclosed <b", "unclosed"},
      {"<style>never closed", ""},
  };
  // The input is printed on a mismatch because the rows carry no names.
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(HtmlText, HostileInputStaysLinear) {
  // Each of these would cost quadratic time with an unbounded look-ahead.
  EXPECT_EQ(html_to_text(std::string(2'000'000, '&')).size(), 2'000'000u);
  // An unclosed script swallows the rest, as the unclosed style does in the table.
  EXPECT_EQ(html_to_text("<script>" + std::string(2'000'000, '<')), "");
  // A '<' that never finds its '>' yields no text, whereas a lone '&' is kept as typed.
  EXPECT_EQ(html_to_text(std::string(2'000'000, '<')), "");
}

}  // namespace
}  // namespace tw
