/*
 * Checks how a message's BODYSTRUCTURE is reduced to the fact whether it has attachments. facts_of
 * wraps a structure in a full FETCH line and runs it through both parsers, so each table row also
 * tests that they agree. has_attachments is called directly for values that are not lists.
 */
#include "imap/body_structure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/fetch.hpp"
#include "imap/parse.hpp"

namespace tw {
namespace {

// The facts a FETCH response gives through the built values and straight
// from its bytes; the two must agree.
std::optional<BodyStructureFacts> facts_of(std::string_view structure) {
  const std::string line = "* 1 FETCH (UID 1 BODYSTRUCTURE " + std::string(structure) + ")\r\n";
  auto response = parse_response(line);
  EXPECT_TRUE(response.has_value()) << structure;
  if (!response) return std::nullopt;
  auto built = parse_fetch_item(*response);
  std::vector<ImapToken> tokens;
  auto scanned = fetch_record_from_bytes(line, tokens);
  // The optionals themselves are compared, so one parser failing where the other succeeds is
  // reported too.
  EXPECT_EQ(built, scanned) << structure;
  if (!built || !built->bodyStructure) return std::nullopt;
  return built->bodyStructure;
}

TEST(HasAttachments, BodyStructureShapes) {
  struct Case {
    const char* structure;
    bool expected;
  };
  // The outermost parentheses belong to the raw string. A named PDF counts unless its disposition
  // is inline, but not if the size is absent or "NAME" stands as a value instead of a key. An
  // image needs the attachment disposition, as its name alone is not enough. Section forms such as
  // "name*1" count even without a section 0, while "name*x" and "name**" do not. In a multipart
  // one matching part suffices.
  const Case cases[] = {
      {R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 100))", true},
      {R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 100 NIL ("inline" NIL)))", false},
      {R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64"))", false},
      {R"(("APPLICATION" "PDF" NIL NIL NIL "BASE64" 100))", false},
      {R"(("APPLICATION" "PDF" ("CHARSET" "NAME") NIL NIL "BASE64" 100))", false},
      {R"(("APPLICATION" "PDF" ("CHARSET" "x" "NAME") NIL NIL "BASE64" 100))", false},
      // A name in RFC 2231 form: joined by the server, or its sections.
      {R"(("APPLICATION" "PDF" ("name*" "UTF-8''%C3%9C.pdf") NIL NIL "BASE64" 100))", true},
      {R"(("APPLICATION" "PDF" ("NAME*0*" "UTF-8''%C3" "NAME*1*" "%9C.pdf") NIL NIL "BASE64" 100))", true},
      {R"(("APPLICATION" "PDF" ("name*1" "b.pdf") NIL NIL "BASE64" 100))", true},
      {R"(("APPLICATION" "PDF" ("names" "a" "name*x" "b" "name**" "c" "name*0x" "d") NIL NIL "BASE64" 100))",
       false},
      {R"(("IMAGE" "PNG" ("NAME" "a.png") NIL NIL "BASE64" 100))", false},
      {R"(("IMAGE" "PNG" ("NAME" "a.png") NIL NIL "BASE64" 100 NIL ("attachment" ("FILENAME" "a.png"))))",
       true},
      {R"(("IMAGE" "PNG" ("NAME" "a.png") NIL NIL "BASE64" 100 NIL ("attachment" NIL)))", true},
      {R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 5 1 NIL NIL NIL NIL))", false},
      {R"((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 5 1)("IMAGE" "PNG" NIL NIL NIL "BASE64" 10 NIL )"
       R"(("ATTACHMENT" ("FILENAME" "x.png")) NIL) "MIXED" ("BOUNDARY" "b") NIL NIL))",
       true},
      {R"((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 5 1)("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL )"
       R"("7BIT" 5 1) "ALTERNATIVE" ("BOUNDARY" "b") NIL NIL))",
       false},
  };
  for (const auto& c : cases) {
    const auto facts = facts_of(c.structure);
    // Stops here on missing facts, since the next line dereferences them.
    ASSERT_TRUE(facts.has_value()) << c.structure;
    EXPECT_EQ(facts->hasAttachments, c.expected) << c.structure;
  }
  EXPECT_FALSE(has_attachments(ImapValue(ImapValue::Nil{})));
  // A bare atom is not a part, even when its text is "attachment".
  EXPECT_FALSE(has_attachments(ImapValue(ImapValue::Atom{"attachment"})));
  // NIL gives facts that say no attachments, which differs from giving no facts.
  EXPECT_EQ(facts_of("NIL"), BodyStructureFacts{false});
}

}  // namespace
}  // namespace tw
