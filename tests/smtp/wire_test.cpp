/*
 * Feeds plain strings to the SMTP wire helpers and compares what comes out, with no connection
 * involved. Reply lines go one by one into a fresh SmtpReplyReader, and its final step decides
 * whether the finished reply or the problem text is compared. Parsed EHLO replies go on into
 * auth_mechanisms(), while framed messages and Base64 text must match byte for byte.
 */
#include "smtp/wire.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

using ::testing::ElementsAre;
using Step = SmtpReplyReader::Step;

struct ReplyCase {
  const char* name;
  std::vector<std::string> lines;
  Step last;
  SmtpReply reply;  // when complete
  const char* problem = "";
};

TEST(SmtpReplyReader, ReadsSingleAndMultiLineRepliesAndRefusesMalformedOnes) {
  // One line over the limit. Each is a well-formed continuation with the same code, so the count
  // alone can be the reason for the refusal.
  const std::vector<std::string> too_many(SMTP_MAX_REPLY_LINES + 1, "250-x\r\n");
  const ReplyCase cases[] = {
      {"one line", {"250 OK\r\n"}, Step::complete, {250, {"OK"}}},
      {"code alone", {"250\r\n"}, Step::complete, {250, {""}}},
      {"bare LF", {"221 bye\n"}, Step::complete, {221, {"bye"}}},
      {"multi-line", {"250-first\r\n", "250-\r\n", "250 last\r\n"}, Step::complete, {250, {"first", "", "last"}}},
      {"code changes inside", {"250-first\r\n", "251 last\r\n"}, Step::malformed, {}, "reply code changed within a multi-line reply"},
      {"too short", {"25\r\n"}, Step::malformed, {}, "invalid reply code"},
      {"letters", {"abc def\r\n"}, Step::malformed, {}, "invalid reply code"},
      {"code 600", {"600 what\r\n"}, Step::malformed, {}, "invalid reply code"},
      {"bad separator", {"250*x\r\n"}, Step::malformed, {}, "invalid reply separator"},
      {"empty line", {"\r\n"}, Step::malformed, {}, "invalid reply code"},
      {"too many lines", too_many, Step::malformed, {}, "reply has too many lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpReplyReader reader;
    Step step = Step::more;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      step = reader.add_line(c.lines[i]);
      // Stops at the first line that finishes or refuses the reply, so a later line cannot
      // overwrite the step compared below.
      if (i + 1 < c.lines.size() && step != Step::more) break;
    }
    ASSERT_EQ(step, c.last);
    if (step == Step::complete) {
      EXPECT_EQ(reader.take(), c.reply);
    } else {
      EXPECT_EQ(reader.problem(), c.problem);
    }
  }
}

TEST(SmtpReply, TextJoinsTheLinesWithBlanks) {
  EXPECT_EQ((SmtpReply{550, {"5.1.1 first", "5.1.1 second"}}).text(), "5.1.1 first 5.1.1 second");
}

TEST(SmtpEhlo, ReadsKeywordsAndMechanismsInBothForms) {
  const SmtpReply reply{250, {"mail.test greets you", "size 1000", "AUTH login PLAIN", "AUTH=XOAUTH2", "starttls",
                              "8BITMIME"}};
  // The first line is the greeting and gives no keyword. Keywords are found in upper case, so
  // "size 1000" becomes SIZE with the value 1000, and the two AUTH forms join into one list in the
  // order they came.
  const auto extensions = parse_ehlo(reply);
  EXPECT_TRUE(extensions.contains("STARTTLS"));
  EXPECT_TRUE(extensions.contains("8BITMIME"));
  EXPECT_FALSE(extensions.contains("MAIL.TEST"));
  EXPECT_EQ(extensions.at("SIZE"), "1000");
  EXPECT_THAT(auth_mechanisms(extensions), ElementsAre("LOGIN", "PLAIN", "XOAUTH2"));
  EXPECT_THAT(auth_mechanisms(parse_ehlo({250, {"hi", "PIPELINING"}})), ElementsAre());
}

TEST(SmtpData, EveryLineEndsInCrLfAndLeadingDotsAreDoubled) {
  struct Case {
    const char* name;
    std::string message;
    std::string wire;
  };
  // A bare CR or LF counts as a line end before dots are doubled. In "a\r.\rb" the dot therefore
  // starts the second line and becomes "..", and b gets its missing line end before the closing
  // dot line.
  const Case cases[] = {
      {"plain CR LF text", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"missing final line end", "a\r\nb", "a\r\nb\r\n.\r\n"},
      {"bare LF and bare CR", "a\nb\rc\r\n", "a\r\nb\r\nc\r\n.\r\n"},
      {"a lone dot line cannot end the data early", "a\r\n.\r\nMAIL FROM:<x@y>\r\n",
       "a\r\n..\r\nMAIL FROM:<x@y>\r\n.\r\n"},
      {"smuggling with a bare LF before the dot", "a\n.\r\nRCPT TO:<x@y>\r\n", "a\r\n..\r\nRCPT TO:<x@y>\r\n.\r\n"},
      {"smuggling with a bare CR before the dot", "a\r.\rb", "a\r\n..\r\nb\r\n.\r\n"},
      {"dots at the start and inside", ".first\r\nmid.dle\r\n..two\r\n", "..first\r\nmid.dle\r\n...two\r\n.\r\n"},
      {"empty message", "", ".\r\n"},
      {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_message_data(c.message), c.wire);
  }
}

TEST(SmtpBase64, EncodesCredentials) {
  // The length is given because the credentials contain NUL bytes: 1 + 5 + 1 + 2 = 9. Without it
  // the string would end at the first NUL and be empty.
  EXPECT_EQ(base64_encode(std::string("\0alice\0pw", 9)), "AGFsaWNlAHB3");
  EXPECT_EQ(base64_encode(""), "");
}

}  // namespace
}  // namespace tw
