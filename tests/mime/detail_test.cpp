/*
 * Checks how a parsed message becomes a MessageDetail: header fields, joined text and HTML views,
 * images embedded as data URLs, and the attachment list with its names, types and previews. Most
 * messages are put together from strings: part and binary_part make the leaves, multipart wraps
 * them and can be nested, message_of adds the top headers and parses, and detail_of builds the
 * detail with a fixed account, folder and uid. Attachment numbers also count embedded images, so
 * several tests compare the list with what attachment_at returns for the same number. The last
 * test runs the remote content matcher on bare HTML.
 */
#include "mime/detail.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mime/attachments.hpp"
#include "mime/gmime.hpp"
#include "mime/message_fields.hpp"
#include "mime/mime_fixtures.hpp"
#include "mime/remote_content.hpp"
#include "support/record_printer.hpp"

namespace tw::test {
namespace {

// Encodes and folds into lines of at most 76 characters: 60 bytes become 80 characters, so one
// line of 76 and one of 4. Empty input gives no line at all.
std::string base64(std::string_view bytes) {
  // g_base64_encode allocates a buffer that its caller has to free, so the pointer goes straight
  // to take_gchar and is not kept here.
  std::string text =
      mime::take_gchar(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  std::string folded;
  for (std::size_t i = 0; i < text.size(); i += 76) folded.append(text, i, 76).append("\r\n");
  return folded;
}

// One part: its header lines (CR LF ended) and body.
std::string part(std::string_view headers, std::string_view body) {
  // The added CR LF is the blank line that ends the headers. This works only if the given header
  // lines already end in CR LF; otherwise it would merely finish the last one.
  return std::string(headers) + "\r\n" + std::string(body);
}

std::string binary_part(std::string_view headers, std::string_view bytes) {
  return part(std::string(headers) + "Content-Transfer-Encoding: base64\r\n", base64(bytes));
}

// The result starts with its own Content-Type line, so it can serve as a part of another
// multipart. Nested ones need different boundaries, as with "rel" and "out" below, or the inner
// delimiters would also split the outer body.
std::string multipart(std::string_view subtype, const std::vector<std::string>& parts,
                      std::string_view boundary) {
  std::string out = "Content-Type: multipart/" + std::string(subtype) + "; boundary=\"" +
                    std::string(boundary) + "\"\r\n\r\n";
  // The CR LF after the part counts as the start of the next delimiter, so a body of "next" is
  // parsed without a trailing line break.
  for (const auto& p : parts) out += "--" + std::string(boundary) + "\r\n" + p + "\r\n";
  out += "--" + std::string(boundary) + "--\r\n";
  return out;
}

// Puts the fixed headers before the given text, which must itself begin with header lines. Extra
// headers must end in CR LF. Input that cannot be parsed throws, which fails the calling test
// before an empty result is used.
ParsedMessage message_of(std::string_view body_with_headers, std::string_view extra_headers = "") {
  const std::string raw = "From: ann@example.org\r\nSubject: s\r\n" + std::string(extra_headers) +
                          "MIME-Version: 1.0\r\n" + std::string(body_with_headers);
  auto parsed = parse_message(raw);
  if (!parsed) throw std::runtime_error("not readable");
  return std::move(parsed).value();
}

MessageDetail detail_of(const ParsedMessage& message, FlagSet flags = {}) {
  return build_message_detail({"acc", "INBOX", 42}, message, flags);
}

constexpr std::string_view PRE = "<pre style=\"white-space:pre-wrap;font:inherit\">";

TEST(Detail, HeadersRefAndFlags) {
  const auto message =
      message_of("Content-Type: text/plain\r\n\r\nx\r\n",
                 "Message-ID: < <id@host> >\r\nIn-Reply-To: <a@h> <b@h>\r\nReferences: <r@h>\r\n"
                 "Date: Tue, 5 Mar 2024 14:07:09 +0100\r\n");
  const auto detail = detail_of(message, {"\\flagged", "\\draft", "\\seen"});
  EXPECT_EQ(detail.accountId, "acc");
  EXPECT_EQ(detail.folder, "INBOX");
  EXPECT_EQ(detail.uid, 42u);
  EXPECT_EQ(detail.subject, "s");
  EXPECT_EQ(detail.from, (Address{std::nullopt, "ann@example.org"}));
  // 14:07:09 at +0100 is 13:07:09 in UTC; the milliseconds are written out as zeros.
  EXPECT_EQ(detail.date, "2024-03-05T13:07:09.000Z");
  // Two ids were sent, and the first is the one kept.
  EXPECT_EQ(detail.inReplyTo, "<a@h>");
  EXPECT_EQ(detail.references, std::vector<std::string>{"<r@h>"});
  EXPECT_TRUE(detail.flagged);
  EXPECT_TRUE(detail.draft);
  // The same message without flags: the state comes from the caller's set, not from the message.
  EXPECT_FALSE(detail_of(message).flagged);
}

TEST(Detail, WithoutADateTheCurrentTimeIsTaken) {
  using namespace std::chrono;
  // Taken before the detail is built, so it cannot be later than the fallback date. Both are UTC
  // strings of one fixed 24-character layout, which makes string order the same as time order.
  const auto before =
      *format_message_date(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  const auto detail =
      detail_of(message_of("Content-Type: text/plain\r\n\r\nx\r\n", "Date: yesterday-ish\r\n"));
  EXPECT_LE(before, detail.date);
  EXPECT_EQ(detail.date.size(), 24u);
}

TEST(Detail, TextOnlyMessageHasNoHtml) {
  const auto detail = detail_of(parse_file("text_only.eml"));
  EXPECT_FALSE(detail.html);
  // The tag and its URL are plain text here, so they stay readable and do not count as remote
  // content.
  EXPECT_EQ(detail.text, "a<b & c\n<img src=\"http://example.org/x.png\">\n");
  EXPECT_FALSE(detail.hasRemoteContent);
}

TEST(Detail, TextAndHtmlBodiesAreJoined) {
  const auto message = message_of(multipart("mixed",
                                            {part("Content-Type: text/plain\r\n", "a<b & c\r\nnext"),
                                             part("Content-Type: text/html\r\n", "<b>x</b>")},
                                            "j"));
  const auto detail = detail_of(message);
  // In the HTML view the plain part is escaped, keeps its CR LF inside the pre element and is set
  // off by a rule. The text view below turns CR LF into LF and sets the parts off with a blank
  // line.
  EXPECT_EQ(detail.html, std::string(PRE) + "a&lt;b &amp; c\r\nnext</pre><hr><b>x</b>");
  EXPECT_EQ(detail.text, "a<b & c\nnext\n\nx");
}

TEST(Detail, TextToHtmlByKind) {
  MimePart text{BodyKind::text, {}, {}, {}, "1 > 0 & <2>"};
  EXPECT_EQ(text_to_html(text), std::string(PRE) + "1 &gt; 0 &amp; &lt;2&gt;</pre>");
  MimePart html{BodyKind::html, {}, {}, {}, "<i>&amp;</i>"};
  EXPECT_EQ(text_to_html(html), "<i>&amp;</i>");
  MimePart image{BodyKind::inline_binary, {}, {}, {}, "png"};
  EXPECT_FALSE(text_to_html(image));
}

// Nests the HTML and its image in a multipart/related inside a multipart/mixed. A trailing
// attachment is added to the outer level when its bytes are not empty.
std::string related(std::string_view html, std::string_view image_headers, std::string_view image,
                    std::string_view trailing_attachment = "") {
  std::vector<std::string> outer = {multipart(
      "related", {part("Content-Type: text/html\r\n", html), binary_part(image_headers, image)}, "rel")};
  if (!trailing_attachment.empty()) {
    outer.push_back(binary_part("Content-Type: application/zip\r\nContent-Disposition: attachment\r\n",
                                trailing_attachment));
  }
  return multipart("mixed", outer, "out");
}

TEST(Detail, CidImagesAreEmbeddedAndKeepTheNumbering) {
  const std::string png(10, '\x89');
  const auto message = message_of(related("<img src=\"cid:logo\"><p>cid:logo</p>",
                                          "Content-Type: image/png\r\nContent-ID: <logo>\r\n", png, "PK"));
  const auto detail = detail_of(message);
  const std::string url = "data:image/png;base64,iYmJiYmJiYmJiQ==";
  // The reference is replaced in the paragraph text as well as in the src attribute: the
  // replacement does not look at where it stands.
  EXPECT_EQ(detail.html, "<img src=\"" + url + "\"><p>" + url + "</p>");
  ASSERT_EQ(detail.attachments.size(), 1u);
  // The embedded image holds number 0, so the zip file keeps index 1 and gets the name "anhang-2",
  // its index plus one.
  EXPECT_EQ(detail.attachments[0].index, 1u);
  EXPECT_EQ(detail.attachments[0].filename, "anhang-2");
  EXPECT_FALSE(detail.hasRemoteContent);
  // The embedded image still has its place in the numbering.
  EXPECT_EQ(attachment_at(message, 0)->data, png);
  EXPECT_EQ(attachment_at(message, 1)->data, "PK");
}

TEST(Detail, ImagesThatAreNotEmbedded) {
  struct Case {
    const char* name;
    std::string html;
    std::string headers;
    std::size_t size;
  };
  // Each row breaks one condition for embedding: size, type, reference, presence of an id, or an
  // id that is not empty. The size limit is exclusive: 5'000'000 bytes are refused here and
  // 4'999'999 are embedded below.
  const Case cases[] = {
      {"too large", "<img src=\"cid:logo\">", "Content-Type: image/png\r\nContent-ID: <logo>\r\n", 5'000'000},
      {"not an image", "<img src=\"cid:logo\">",
       "Content-Type: application/octet-stream\r\nContent-ID: <logo>\r\n", 10},
      {"not referenced", "<img src=\"cid:other\">", "Content-Type: image/png\r\nContent-ID: <logo>\r\n", 10},
      {"no Content-ID", "<img src=\"cid:logo\">", "Content-Type: image/png\r\n", 10},
      {"empty Content-ID", "<img src=\"cid:\">", "Content-Type: image/png\r\nContent-ID: <>\r\n", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto detail = detail_of(message_of(related(c.html, c.headers, std::string(c.size, 'x'))));
    EXPECT_EQ(detail.html, c.html);
    ASSERT_EQ(detail.attachments.size(), 1u);
    EXPECT_EQ(detail.attachments[0].index, 0u);
    EXPECT_EQ(detail.attachments[0].size, c.size);
  }
  // The largest image embedded.
  const auto largest = detail_of(
      message_of(related("<img src=\"cid:logo\">", "Content-Type: image/gif\r\nContent-ID: <logo>\r\n",
                         std::string(4'999'999, 'x'))));
  EXPECT_TRUE(largest.attachments.empty());
}

TEST(Detail, EmbeddingStopsAtTheHtmlSizeCap) {
  const std::string image(1'000'000, 'x');
  const std::string headers = "Content-Type: image/png\r\nContent-ID: <logo>\r\n";
  std::string many;
  for (int i = 0; i < 40; ++i) many += "<img src=\"cid:logo\">";
  const auto capped = detail_of(message_of(related(many, headers, image)));
  // 1'000'000 bytes take 1'333'336 base64 characters, so 40 references would need over 53 million.
  // The outcome is all or nothing: the HTML stays as it was and the image remains an attachment.
  // Ten references, about 13.3 million, still fit.
  EXPECT_EQ(capped.html, many);
  ASSERT_EQ(capped.attachments.size(), 1u);

  std::string few;
  for (int i = 0; i < 10; ++i) few += "<img src=\"cid:logo\">";
  const auto embedded = detail_of(message_of(related(few, headers, image)));
  EXPECT_TRUE(embedded.attachments.empty());
  EXPECT_GT(embedded.html->size(), 10'000'000u);
  EXPECT_LT(embedded.html->size(), MAX_EMBEDDED_HTML_BYTES);
}

TEST(Detail, NamesTypesAndPreviews) {
  const std::string inner = "From: x@example.org\r\nSubject: inner\r\n\r\nbody\r\n";
  const auto message = message_of(multipart(
      "mixed",
      {part("Content-Type: text/plain\r\n", "body"),
       binary_part("Content-Type: application/octet-stream\r\n", "abc"),
       binary_part("Content-Type: IMAGE/PNG; name=\"shot.png\"\r\n", std::string(2'999'999, 'p')),
       part("Content-Type: message/rfc822\r\n", inner),
       binary_part(
           "Content-Type: image/svg+xml\r\nContent-Disposition: attachment; filename=\"logo.svg\"\r\n",
           "<svg/>"),
       binary_part("Content-Type: image/png\r\n", std::string(3'000'000, 'p')),
       binary_part("Content-Type: image/jpeg; name=\"named.jpg\"\r\nContent-Disposition: attachment; "
                   "filename=\"\t\r\n \"\r\n",
                   "j"),
       binary_part("Content-Type: application/pdf; name=\"only\r\n type name.pdf\"\r\n", "pdf"),
       binary_part("Content-Disposition: attachment; filename=\"bare.bin\"\r\n", "raw")},
      "n"));
  const auto detail = detail_of(message);
  struct Expected {
    std::uint64_t index;
    const char* filename;
    const char* type;
    std::uint64_t size;
    bool preview;
  };
  // Numbers count from the first part after the body. A preview needs a size below 3'000'000
  // bytes, and the SVG gets none although it is small. A blank filename leads to the generated
  // name even with "named.jpg" in the Content-Type, and a folded name is joined with one space.
  const Expected expected[] = {
      {0, "anhang-1", "application/octet-stream", 3, false},
      {1, "shot.png", "image/png", 2'999'999, true},
      {2, "nachricht-3.eml", "message/rfc822", inner.size(), false},
      {3, "logo.svg", "image/svg+xml", 6, false},
      {4, "anhang-5", "image/png", 3'000'000, false},
      {5, "anhang-6", "image/jpeg", 1, true},
      {6, "only type name.pdf", "application/pdf", 3, false},
      {7, "bare.bin", "text/plain", 3, false},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists by the same counter.
  ASSERT_EQ(detail.attachments.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const auto& info = detail.attachments[i];
    EXPECT_EQ(info.index, expected[i].index);
    EXPECT_EQ(info.filename, expected[i].filename);
    EXPECT_EQ(info.contentType, expected[i].type);
    EXPECT_EQ(info.size, expected[i].size);
    EXPECT_EQ(info.preview.has_value(), expected[i].preview);
  }
  EXPECT_EQ(detail.attachments[5].preview, "data:image/jpeg;base64,ag==");
  // The prefix "data:image/png;base64," is 22 characters long, and the next 4 encode the first
  // three bytes, "ppp".
  EXPECT_EQ(detail.attachments[1].preview->substr(0, 26), "data:image/png;base64,cHBw");

  EXPECT_EQ(attachment_at(message, 7)->data, "raw");
  // Eight attachments have the numbers 0 to 7, so 8 is the first one past the end and must give an
  // error value.
  const auto past = attachment_at(message, 8);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), command_error_new(ErrorCode::unknown, "attachment not found"));
}

TEST(Detail, ContentTypeWithoutHeaderFollowsTheKind) {
  EXPECT_EQ(part_content_type(MimePart{BodyKind::text, {}, {}, {}, ""}), "text/plain");
  EXPECT_EQ(part_content_type(MimePart{BodyKind::message, {}, {}, {}, ""}), "message/rfc822");
  // An HTML part without a header is not given text/html; of the kinds tried here, text and
  // message have a default of their own.
  EXPECT_EQ(part_content_type(MimePart{BodyKind::html, {}, {}, {}, ""}), "application/octet-stream");
  EXPECT_EQ(part_content_type(MimePart{BodyKind::inline_binary, {}, {}, {}, ""}), "application/octet-stream");
  EXPECT_EQ(part_content_type(
                MimePart{BodyKind::binary, MimeContentType{"Application", std::nullopt, {}}, {}, {}, ""}),
            "application/octet-stream");
}

TEST(RemoteContent, Patterns) {
  struct Case {
    const char* html;
    bool remote;
  };
  // Addresses with http, https or a leading // count in loading attributes, url() and @import;
  // data, cid, ftp and relative ones do not, nor do link targets. The row with "src = https" in a
  // paragraph shows that the match works on raw text and does not ask whether it is inside a tag.
  const Case cases[] = {
      {R"x(<img src="https://example.org/a.png">)x", true},
      {R"x(<img SRC = 'http://example.org/a.png'>)x", true},
      {R"x(<img src=//example.org/a.png>)x", true},
      {R"x(<img src="data:image/png;base64,AAAA">)x", false},
      {R"x(<img src="images/a.png">)x", false},
      {R"x(<img src="cid:logo">)x", false},
      {R"x(<td background = '//example.org/bg.png'>)x", true},
      {R"x(<img srcset="https://example.org/a.png 2x">)x", true},
      {R"x(<video poster="http://example.org/p.jpg">)x", true},
      {R"x(<div style="background: URL( 'https://example.org/x' )">)x", true},
      {R"x(<style>@import url(//example.org/a.css);</style>)x", true},
      {R"x(<style>@import "https://example.org/a.css";</style>)x", true},
      {R"x(<style>@import https://example.org/a.css;</style>)x", false},
      {R"x(<a href="https://example.org/">link</a>)x", false},
      {R"x(<img src="ftp://example.org/a.png">)x", false},
      {R"x(<p>src = https://example.org</p>)x", true},
      {R"x(<p>see https://example.org</p>)x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_remote_content(c.html), c.remote) << c.html;
  EXPECT_TRUE(remote_content_regex().ok());
  // Linear time on input built to make backtracking engines stall.
  std::string hostile;
  // Three million characters of near misses: the start of a pattern keeps appearing, followed by
  // blanks or a quote but no address, so the whole input has to be scanned before the answer is
  // false.
  for (int i = 0; i < 200'000; ++i) hostile += "src= \t '  url( ";
  EXPECT_FALSE(has_remote_content(hostile));
}

}  // namespace
}  // namespace tw::test
