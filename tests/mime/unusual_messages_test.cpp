// Slightly broken mail as it arrives from real senders, read the way other
// mail readers read it (the defaults of RFC 2045 and RFC 5322), through the
// list summary and the reader's detail alike.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imap/fetch.hpp"
#include "mime/detail.hpp"
#include "mime/parsed_message.hpp"
#include "mime/summary.hpp"

namespace tw {
namespace {

struct Case {
  const char* name;
  std::string raw;
  std::string subject;
  std::optional<std::string> from;
  std::vector<std::string> to;
  std::optional<std::string> text;  // the detail's plain text
  std::size_t attachments;
};

std::vector<std::string> addresses(std::span<const Address> list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry.address.str());
  return out;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"two From headers: the first one is the sender",
       "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nFrom: mallory@example.net\r\nSubject: Two senders\r\n"
       "\r\nbody\r\n",
       "Two senders", "ann@example.org", {"bob@example.org"}, "body\n", 0},
      {"a text type without subtype is plain text",
       "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: Bare type\r\nMIME-Version: 1.0\r\n"
       "Content-Type: text; charset=us-ascii\r\n\r\nHello body\r\n",
       "Bare type", "ann@example.org", {"bob@example.org"}, "Hello body\n", 0},
      {"the same inside a multipart, its charset kept",
       "From: ann@example.org\r\nSubject: Bare part\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: TEXT ;charset=iso-8859-1\r\n\r\n"
       "Gr\xFC\xDF"
       "e\r\n--b\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\n%PDF\r\n--b--\r\n",
       "Bare part", "ann@example.org", {}, "Grüße", 1},
      {"a header block that no empty line ends keeps the next line as body",
       "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: No gap\r\n"
       "Hello world, no blank line above\r\nsecond line\r\n",
       "No gap", "ann@example.org", {"bob@example.org"}, "Hello world, no blank line above\nsecond line\n", 0},
      {"a folded header before the body still belongs to the header",
       "From: ann@example.org\nSubject: Folded\n subject\nBody after a fold\n",
       "Folded subject", "ann@example.org", {}, "Body after a fold\n", 0},
      {"bytes without any header block are the plain-text body",
       "Just some text, no header at all\r\nmore text\r\n", "", std::nullopt, {},
       "Just some text, no header at all\nmore text\n", 0},
      {"two To headers: the first one counts",
       "From: ann@example.org\r\nTo: first@example.org\r\nSubject: Twice\r\nTo: second@example.org, "
       "third@example.org\r\n\r\nbody\r\n",
       "Twice", "ann@example.org", {"first@example.org"}, "body\n", 0},
  };
  return all;
}

TEST(UnusualMessages, SummaryOfTheHeaderBlock) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    FetchRecord record;
    record.uid = 3;
    record.body = ImapBytes(c.raw);
    const MessageSummary summary = build_message_summary("acc", "INBOX", record);
    EXPECT_EQ(summary.subject, c.subject);
    EXPECT_EQ(summary.from ? std::optional(summary.from->address) : std::nullopt, c.from);
    EXPECT_EQ(addresses(summary.to), c.to);
  }
}

TEST(UnusualMessages, DetailOfTheWholeMessage) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_message(c.raw);
    ASSERT_TRUE(parsed.ok()) << format_command_error(parsed.error());
    const MessageDetail detail = build_message_detail({"acc", "INBOX", 3}, *parsed, {});
    EXPECT_EQ(detail.subject, c.subject);
    EXPECT_EQ(detail.from ? std::optional(detail.from->address) : std::nullopt, c.from);
    EXPECT_EQ(addresses(detail.to), c.to);
    EXPECT_EQ(detail.text, c.text);
    EXPECT_EQ(detail.attachments.size(), c.attachments);
  }
}

}  // namespace
}  // namespace tw
