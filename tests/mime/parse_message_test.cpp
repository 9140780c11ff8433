/*
 * Parses one small CRLF message and checks that a header is found by its lower-case name and that
 * the text body keeps its final line end.
 */
#include <gtest/gtest.h>

#include <string>

#include "mime/parsed_message.hpp"

namespace tw {
namespace {

TEST(ParseMessage, ReadsHeadersAndTheBodyOfASimpleMessage) {
  const auto parsed = parse_message(
      "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Hello\r\n\r\nHi there\r\n");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->header_text("subject"), "Hello");
  ASSERT_EQ(parsed->text_body().size(), 1u);
  EXPECT_EQ(parsed->body_text(0), "Hi there\r\n");
  EXPECT_TRUE(parsed->attachments().empty());
}

}  // namespace
}  // namespace tw
