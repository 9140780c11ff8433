/*
 * Checks the way of a command from text to wire: quote_string chooses between a quoted string and
 * a literal, command_text_is_safe guards what stands outside literals, and command_wire_pieces
 * cuts the result where the client has to wait. An ImapCommand holds pairs of the text before a
 * literal and the literal's bytes, then a tail with the text after the last one. The tests compare
 * whole commands, so text that lands in the wrong place fails too.
 */
#include "imap/command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(QuoteString, QuotesPrintableAsciiAndSendsEverythingElseAsALiteral) {
  struct Case {
    std::string text;
    ImapCommand expected;
  };
  const std::string printable_511(511, 'a');
  // The two lengths stand on either side of the limit: 511 printable bytes are still quoted, 512
  // become a literal although quoting could carry them.
  const std::string printable_512(512, 'a');
  const Case cases[] = {
      {"alice", {{}, R"(LOGIN "alice")"}},
      {"", {{}, R"(LOGIN "")"}},
      {R"(a"b\c)", {{}, R"(LOGIN "a\"b\\c")"}},
      {printable_511, {{}, "LOGIN \"" + printable_511 + "\""}},
      {printable_512, {{{"LOGIN ", printable_512}}, ""}},
      {"tab\there", {{{"LOGIN ", "tab\there"}}, ""}},
      {"line\r\nc2 DELETE INBOX", {{{"LOGIN ", "line\r\nc2 DELETE INBOX"}}, ""}},
      {std::string("nul\0x", 5), {{{"LOGIN ", std::string("nul\0x", 5)}}, ""}},
      {"del\x7f", {{{"LOGIN ", "del\x7f"}}, ""}},
      {"p\xc3\xa4ss", {{{"LOGIN ", "p\xc3\xa4ss"}}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ImapCommand command;
    command.add("LOGIN ");
    quote_string(command, c.text);
    EXPECT_EQ(command, c.expected);
    // This holds for the literal with CR LF and a second command in it as well, because a
    // literal's bytes are counted and never read as command text.
    EXPECT_TRUE(command_text_is_safe(command));
  }
}

TEST(QuoteString, TextAfterALiteralContinuesInTheTail) {
  ImapCommand command;
  command.add("LOGIN ");
  quote_string(command, "\xc3\xbc");
  command.add(" ");
  quote_string(command, "secret");
  EXPECT_EQ(command, (ImapCommand{{{"LOGIN ", "\xc3\xbc"}}, R"( "secret")"}));
}

TEST(CommandTextIsSafe, RefusesLineBreaksAndNulOutsideLiterals) {
  const ImapCommand unsafe[] = {
      {{}, "NOOP\r\nc9 DELETE INBOX"},
      {{}, "NOOP\nX"},
      {{}, std::string("NOOP\0", 5)},
      {{{"LOGIN \r", "x"}}, ""},
  };
  for (const auto& command : unsafe) EXPECT_FALSE(command_text_is_safe(command)) << command.tail;
}

TEST(CommandWirePieces, LiteralsTravelAtOnceWithLiteralPlusElseOnePiecePerPart) {
  struct Case {
    const char* name;
    ImapCommand command;
    bool literal_plus;
    std::vector<std::string> pieces;
  };
  // A synchronising literal ends a piece after its announcement, since the server must ask for the
  // bytes first. The next piece starts with those bytes and runs to the next announcement, so two
  // literals give three pieces, and an empty one still costs a wait.
  const Case cases[] = {
      {"no literal", {{}, "CAPABILITY"}, false, {"c1 CAPABILITY\r\n"}},
      {"literal+", {{{"LOGIN ", "hello"}}, " x"}, true, {"c1 LOGIN {5+}\r\nhello x\r\n"}},
      {"synchronising", {{{"LOGIN ", "hello"}}, " x"}, false, {"c1 LOGIN {5}\r\n", "hello x\r\n"}},
      {"two literals, the second empty",
       {{{"APPEND Sent ", "ab"}, {" ", ""}}, ")"},
       false,
       {"c1 APPEND Sent {2}\r\n", "ab {0}\r\n", ")\r\n"}},
      {"empty literal+", {{{"X ", ""}}, ""}, true, {"c1 X {0+}\r\n\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(command_wire_pieces("c1", c.command, c.literal_plus), ElementsAreArray(c.pieces));
  }
}

}  // namespace
}  // namespace tw
