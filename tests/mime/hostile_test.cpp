// Messages built to hurt: deep nesting, many parts, cut-off input. Each must
// parse or fail cleanly and yield a detail, under ASan, in bounded time.
#include <gtest/gtest.h>

#include <string>

#include "imap/fetch.hpp"
#include "mime/detail.hpp"
#include "mime/gmime.hpp"
#include "mime/mime_fixtures.hpp"
#include "mime/summary.hpp"

namespace tw::test {
namespace {

// Sends one raw message down both paths: parse, detail and attachment lookup, then the list
// summary from a fetch record. A parse that fails is accepted and skips only the first path; the
// summary is built either way.
void build_everything(std::string_view raw) {
  auto parsed = parse_message(raw);
  if (parsed) {
    const auto detail = build_message_detail({"a", "f", 1}, *parsed, {});
    // The bound is inclusive, so size() + 1 indexes are tried and even a message without
    // attachments gets one lookup.
    for (std::size_t k = 0; k <= parsed->attachments().size(); ++k) (void)attachment_at(*parsed, k);
    EXPECT_LE(detail.attachments.size(), mime::MAX_MIME_PARTS);
  }
  FetchRecord record;
  record.uid = 1;
  record.body = ImapBytes(std::string(raw));
  (void)build_message_summary("a", "f", record);
}

// Each level opens its own boundary (b0, b1, ...) and none is ever closed, so the innermost text
// part ends with the input.
std::string nested_multiparts(int levels) {
  std::string raw = "From: a@example.org\r\nSubject: deep\r\n";
  for (int i = 0; i < levels; ++i) {
    raw += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
           std::to_string(i) + "\r\n";
  }
  return raw + "Content-Type: text/plain\r\n\r\nbottom\r\n";
}

// Each level's Subject shares a header block with the Content-Type that opens the next level, so
// no boundaries are involved.
std::string nested_messages(int levels) {
  std::string raw = "From: a@example.org\r\nSubject: deep\r\n";
  for (int i = 0; i < levels; ++i)
    raw += "Content-Type: message/rfc822\r\n\r\nSubject: " + std::to_string(i) + "\r\n";
  return raw + "Content-Type: text/plain\r\n\r\nbottom\r\n";
}

TEST(Hostile, ThousandsOfNestingLevels) {
  for (const int levels : {100, 5000}) {
    SCOPED_TRACE(levels);
    const auto multiparts = nested_multiparts(levels);
    build_everything(multiparts);
    const auto messages = nested_messages(levels);
    build_everything(messages);
    auto parsed = parse_message(messages);
    // build_everything would accept a failed parse; here it must succeed, and 100 levels as well
    // as 5000 must come out as one attachment.
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->attachments().size(), 1u);
  }
}

TEST(Hostile, ManyPartsAreBounded) {
  std::string raw = "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n";
  // Fifty parts more than the cap: the parse must still succeed and keep exactly MAX_MIME_PARTS of
  // them.
  for (std::size_t i = 0; i < mime::MAX_MIME_PARTS + 50; ++i) {
    raw += "--m\r\nContent-Type: application/octet-stream\r\n\r\nx\r\n";
  }
  raw += "--m--\r\n";
  auto parsed = parse_message(raw);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->attachments().size(), mime::MAX_MIME_PARTS);
}

TEST(Hostile, EveryCutOfTheSamples) {
  for (const char* name : {"related_cid.eml", "attached_message.eml", "delivery_report.eml", "mixed.eml",
                           "broken_base64.eml", "raw_8bit_headers.eml", "attachment_names.eml",
                           "mbox_from_line.eml"}) {
    SCOPED_TRACE(name);
    const std::string raw = read_message_file(name);
    // Cuts at every byte offset, from the empty input at 0 to the whole file at raw.size().
    for (std::size_t cut = 0; cut <= raw.size(); ++cut)
      build_everything(std::string_view(raw).substr(0, cut));
  }
}

TEST(Hostile, OddInputs) {
  // The three NUL bytes need the explicit length; without it the string would end at the first one
  // and repeat the empty case.
  for (const std::string& raw : {std::string(), std::string("\r\n"), std::string("no header at all"),
                                 std::string("\0\0\0", 3), std::string("Subject: =?utf-8?B?////?=\r\n\r\n"),
                                 std::string("Content-Type: multipart/mixed\r\n\r\n--\r\n--\r\n"),
                                 std::string("Date: Tue, 5 Mar 99999 14:07:09 +9999\r\n\r\n")}) {
    build_everything(raw);
  }
}

}  // namespace
}  // namespace tw::test
