// The sample messages: which parts form the HTML view, the text view and the
// attachments, attachment bytes exactly as sent, and text always valid UTF-8.
#include <gtest/gtest.h>

#include "imap/text.hpp"
#include "mime/detail.hpp"
#include "mime/mime_fixtures.hpp"
#include "records/unicode.hpp"

namespace tw::test {
namespace {

using Types = std::vector<std::string>;

// One sample file with the content types expected in its three lists. Order counts, since the
// vectors are compared element by element.
struct Shape {
  const char* file;
  Types html;
  Types text;
  Types attachments;
};

// A message with one kind of body lists the same part in both views: html_only.eml gives text/html
// as its text view, text_only.eml gives text/plain as its HTML view. A new sample needs a row here
// to be covered by the two loops below.
const Shape SHAPES[] = {
    {"alternative.eml", {"text/html"}, {"text/plain"}, {}},
    {"related_cid.eml", {"text/html"}, {"text/plain"}, {"image/png", "application/pdf"}},
    {"mixed.eml", {"text/plain", "text/plain"}, {"text/plain", "text/plain"}, {"image/jpeg"}},
    {"html_only.eml", {"text/html"}, {"text/html"}, {}},
    {"text_only.eml", {"text/plain"}, {"text/plain"}, {}},
    {"attached_message.eml", {"text/plain"}, {"text/plain"}, {"message/rfc822"}},
    {"delivery_report.eml",
     {"text/plain"},
     {"text/plain"},
     {"message/delivery-status", "text/rfc822-headers"}},
    {"no_content_type.eml", {"text/plain"}, {"text/plain"}, {}},
    {"unknown_charset.eml", {"text/plain"}, {"text/plain"}, {}},
    {"broken_base64.eml", {"text/plain"}, {"text/plain"}, {"application/octet-stream"}},
    {"raw_8bit_headers.eml", {"text/plain"}, {"text/plain"}, {}},
    {"repeated_to_groups.eml", {"text/plain"}, {"text/plain"}, {}},
};

TEST(Corpus, ListsOfEveryShape) {
  for (const auto& shape : SHAPES) {
    // Puts the file name into the failure message; the expectations alone would not say which
    // sample broke.
    SCOPED_TRACE(shape.file);
    const auto message = parse_file(shape.file);
    EXPECT_EQ(types_of(message, message.html_body()), shape.html);
    EXPECT_EQ(types_of(message, message.text_body()), shape.text);
    EXPECT_EQ(types_of(message, message.attachments()), shape.attachments);
  }
}

TEST(Corpus, TextIsValidUtf8Everywhere) {
  for (const auto& shape : SHAPES) {
    SCOPED_TRACE(shape.file);
    const auto message = parse_file(shape.file);
    const auto detail = build_message_detail({"a", "INBOX", 1}, message, {});
    EXPECT_TRUE(is_valid_utf8(detail.subject));
    // A missing body is checked as an empty string, so this test does not demand that either view
    // exists.
    EXPECT_TRUE(is_valid_utf8(detail.text.value_or("")));
    EXPECT_TRUE(is_valid_utf8(detail.html.value_or("")));
    for (const auto& a : detail.to) EXPECT_TRUE(is_valid_utf8(a.name.value_or("") + a.address));
    // Turns the optional sender into a list of one or none, so that *detail.from is not read when
    // there is no sender.
    for (const auto& a : detail.from ? std::vector<Address>{*detail.from} : std::vector<Address>{}) {
      EXPECT_TRUE(is_valid_utf8(a.name.value_or("") + a.address));
    }
    for (const auto& info : detail.attachments) EXPECT_TRUE(is_valid_utf8(info.filename));
  }
}

TEST(Corpus, AttachmentBytesAreExact) {
  const auto related = parse_file("related_cid.eml");
  // The length is given because the bytes contain a zero: built from the pointer alone, the string
  // would end after 8 of its 10 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\x00\x01", 10);
  EXPECT_EQ(attachment_at(related, 0)->data, png);
  const auto pdf = attachment_at(related, 1);
  ASSERT_TRUE(pdf.ok());
  // 9 bytes up to the line feed, 3 raw bytes, 8 for " binary ", 2 for CR LF and 5 for " tail" make
  // 27. The inner CR LF must survive as it is, although text bodies have theirs turned into line
  // feeds.
  EXPECT_EQ(pdf->data, std::string("%PDF-1.4\n\x00\xff\xfe binary \r\n tail", 27));
  EXPECT_EQ(pdf->filename, "report.pdf");
  EXPECT_EQ(pdf->contentType, "application/pdf");

  const auto forwarded = parse_file("attached_message.eml");
  const auto inner = attachment_at(forwarded, 0);
  ASSERT_TRUE(inner.ok());
  // The line break before a boundary belongs to the boundary, not the part.
  const std::string sent = read_message_file("attached_message.inner");
  // Takes the two bytes of that line break off the end of the stored file; of 100 bytes sent, the
  // part would hold the first 98.
  EXPECT_EQ(inner->data, sent.substr(0, sent.size() - 2));
  EXPECT_EQ(inner->filename, "nachricht-1.eml");
  EXPECT_EQ(inner->contentType, "message/rfc822");

  const auto mixed = parse_file("mixed.eml");
  const auto jpeg = attachment_at(mixed, 0);
  EXPECT_EQ(jpeg->data, "\xff\xd8\xff\xe0JFIF");
  EXPECT_EQ(jpeg->filename, "Grüße.jpg");
  EXPECT_EQ(jpeg->contentType, "image/jpeg");
}

TEST(Corpus, TextsAreDecoded) {
  EXPECT_EQ(build_message_detail({}, parse_file("alternative.eml"), {}).text, "Grüße\nline two");
  EXPECT_EQ(build_message_detail({}, parse_file("unknown_charset.eml"), {}).text, "café € end\n");
  EXPECT_EQ(build_message_detail({}, parse_file("no_content_type.eml"), {}).text, "Just text, no header.\n");
  const auto html = build_message_detail({}, parse_file("html_only.eml"), {});
  // The text view of this sample is its HTML part, so the expected text is what remains once tags
  // are removed and entities decoded.
  EXPECT_EQ(html.text, "Café & more\n\nNext <line>");
  EXPECT_TRUE(html.hasRemoteContent);
  const auto broken = build_message_detail({}, parse_file("broken_base64.eml"), {});
  ASSERT_TRUE(broken.text);
  // Pins just the start of the text; how much survives beyond the damaged base64 is left open.
  EXPECT_TRUE(broken.text->starts_with("Hello ")) << *broken.text;
  EXPECT_EQ(broken.attachments.size(), 1u);
  EXPECT_EQ(broken.attachments[0].filename, "data.bin");
}

TEST(Corpus, RawEightBitHeaders) {
  const auto detail = build_message_detail({}, parse_file("raw_8bit_headers.eml"), {});
  EXPECT_EQ(detail.subject, "Grüße aus Köln");
  ASSERT_TRUE(detail.from);
  EXPECT_EQ(detail.from->address, "jorg@example.org");
  EXPECT_EQ(detail.from->name, "Jörg");
  // The comma belongs to the display name, so one recipient is expected, not two.
  EXPECT_EQ(detail.to, (std::vector<Address>{{"Müller, Anna", "anna@example.org"}}));
}

TEST(Corpus, RepeatedHeadersAndGroups) {
  const auto detail = build_message_detail({}, parse_file("repeated_to_groups.eml"), {});
  // Recipients form one flat list, and an address without a display name carries nullopt, not an
  // empty string.
  EXPECT_EQ(detail.to, (std::vector<Address>{{std::nullopt, "bob@example.org"},
                                             {"Carl", "carl@example.org"},
                                             {std::nullopt, "dora@example.org"},
                                             {std::nullopt, "first@example.org"}}));
  EXPECT_EQ(detail.cc, (std::vector<Address>{{std::nullopt, "dan@example.org"},
                                             {"Eve E.", "eve@example.org"},
                                             {std::nullopt, "fay@example.org"}}));
  EXPECT_EQ(detail.bcc, (std::vector<Address>{{std::nullopt, "hidden@example.org"}}));
  EXPECT_EQ(detail.replyTo, (std::vector<Address>{{"Replies", "replies@example.org"}}));
}

}  // namespace
}  // namespace tw::test
