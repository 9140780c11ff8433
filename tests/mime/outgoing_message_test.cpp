/*
 * Builds outgoing messages from drafts with a fixed clock and id, then checks the bytes and what
 * several readers make of them. build_ok gives the message text; small helpers cut its header into
 * unfolded or physical lines, and others read it back through Python's email package, GMime and
 * this program's own header code. Tables of cases compare those readings with what was typed. The
 * last tests take header cleaning, the type lookup by extension and date formatting on their own.
 * Python is run as /usr/bin/python3 on files under /tmp.
 */
#include "mime/outgoing_message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mime/header_block.hpp"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Sun, 6 Dec 2026 09:05:03 +0000
constexpr std::int64_t FIXED_TIME = 1796547903;
// Becomes the part of the Message-ID before the @, which lets tests compare that header as a whole
// line.
const char* const FIXED_UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The clock comes first, the id source second. With both fixed, Date and Message-ID are the same
// in each run.
OutgoingEnvironment fixed_environment() {
  return {[] { return FIXED_TIME; }, [] { return std::string(FIXED_UUID); }};
}

// Sets one recipient and leaves Cc, Bcc and the reply ids alone, so a test that finds one of those
// headers knows it came from its own change.
Draft simple_draft() {
  Draft draft;
  draft.id = "d1";
  draft.accountId = "a1";
  draft.to = {"Bob <bob@example.org>"};
  draft.subject = "Hello";
  draft.html = "<p>Hi</p>";
  draft.text = "Hi";
  return draft;
}

const Identity ALICE{"Alice", "alice@tarnwick.test"};

// A refused draft is recorded as a test failure but does not stop the caller, which goes on with
// an empty string. Tests that expect a refusal therefore call build_message themselves.
std::string build_ok(const Draft& draft, const Identity& identity = ALICE,
                     const std::vector<AttachmentData>& attachments = {}, bool include_bcc = false,
                     HeaderForm header_form = HeaderForm::seven_bit) {
  auto built = build_message(draft, identity, attachments, include_bcc, header_form, fixed_environment());
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : format_command_error(built.error()));
  return built.ok() ? std::move(built).value() : std::string();
}

// The top-level header lines, unfolded, in order.
std::vector<std::string> header_lines(const std::string& message) {
  // Needs CR LF line ends and an empty line after the header, which is where the loop stops. An
  // empty message gives an empty list.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t end = message.find("\r\n", pos);
    const std::string line = message.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    // A continuation is added with its leading blank or tab kept, so "Subject: a" and " b" become
    // "Subject: a b". The check on out keeps back() from being called on an empty list when the
    // very first line starts with a blank.
    if ((line[0] == ' ' || line[0] == '\t') && !out.empty()) {
      out.back() += line;
    } else {
      out.push_back(line);
    }
  }
  return out;
}

std::vector<std::string> header_names(const std::string& message) {
  std::vector<std::string> out;
  // The name ends at the first colon; a line without one is kept whole, since find then returns
  // npos.
  for (const auto& line : header_lines(message)) out.push_back(line.substr(0, line.find(':')));
  return out;
}

// What Python's email package reads from the message, as one JSON object per
// line: the top-level headers, then one line per leaf part.
std::string python_view(const std::string& message) {
  // mkstemp writes the final name into this array, so it has to be a writable buffer and not a
  // pointer to a literal.
  char path[] = "/tmp/tw-outgoing-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  // A short write counts as a failure too, otherwise Python would read a truncated message.
  EXPECT_EQ(::write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
  ::close(fd);
  // Prints the headers, then the message's defects, then one line per part in walk order, a
  // multipart before its children; tests read the nesting from that order. The default policy
  // decodes encoded words, ensure_ascii=False leaves UTF-8 as it is so that tests can compare
  // literals, and the hex form makes binary payloads comparable. Of a repeated header only the
  // last value remains, as the headers go through a dict.
  const std::string script = R"(
import json, sys
from email import policy
from email.parser import BytesParser
msg = BytesParser(policy=policy.default).parse(open(sys.argv[1], 'rb'))
print(json.dumps({k: str(v) for k, v in msg.items()}, ensure_ascii=False))
print(json.dumps({'defects': [type(d).__name__ for d in msg.defects]}))
for part in msg.walk():
    if part.is_multipart():
        print(json.dumps({'multipart': part.get_content_type()}))
        continue
    payload = part.get_payload(decode=True)
    print(json.dumps({'type': part.get_content_type(), 'filename': part.get_filename(),
                      'text': payload.decode('utf-8', 'replace') if part.get_content_maintype() == 'text' else None,
                      'bytes': payload.hex(), 'defects': [type(d).__name__ for d in part.defects],
                      'charset': part.get_param('charset')},
                     ensure_ascii=False))
)";
  const std::string script_path = std::string(path) + ".py";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python is started.
  std::ofstream(script_path) << script;
  const std::string command = "/usr/bin/python3 " + script_path + " " + path;
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The status is zero only when Python ran to its end, so an exception in the script shows up
    // here and not merely as missing output.
    EXPECT_EQ(::pclose(pipe), 0);
  }
  std::filesystem::remove(path);
  std::filesystem::remove(script_path);
  return out;
}

// GMime's own reading of a header, decoded.
std::string gmime_header(const std::string& message, const char* name) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
  // Stays empty both when GMime cannot parse the message and when it has no such header.
  std::string out;
  if (parsed) {
    // The value comes decoded: a second decoding would read encoded words
    // in the text that the first one gave.
    if (const char* value = g_mime_object_get_header(GMIME_OBJECT(parsed), name)) out = value;
    // The header value points into the parsed message, so it has to be copied into out before this
    // reference is dropped.
    g_object_unref(parsed);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return out;
}

// The assertions leave only this function when they fail; the calling test carries on.
void expect_seven_bit_crlf(const std::string& message) {
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the comparison with
    // 0x80; the cast prevents that.
    const auto c = static_cast<unsigned char>(message[i]);
    ASSERT_LT(c, 0x80) << "byte " << i;
    if (c == '\n') {
      ASSERT_TRUE(i > 0 && message[i - 1] == '\r') << "bare LF at " << i;
      // The CR stands at i - 1, so the difference is the line's length without CR LF: for "ab\r\n"
      // at the start, i is 3 and the length 2. RFC 5322 allows 998.
      ASSERT_LE(i - 1 - line_start, 998u);
      line_start = i + 1;
    } else if (c == '\r') {
      ASSERT_TRUE(i + 1 < message.size() && message[i + 1] == '\n') << "bare CR at " << i;
    }
  }
}

TEST(BuildMessage, WritesTheHeadersInTheirOrderWithTheDateWeFormat) {
  Draft draft = simple_draft();
  draft.cc = {"carol@example.org"};
  draft.bcc = {"dave@example.org"};
  // Blanks and doubled brackets around an id are dropped and one pair is written. Among the
  // references below, the bare id gains its brackets, while the empty entry and " <> " leave no
  // trace.
  draft.inReplyTo = " <<parent@example.org>> ";
  draft.references = {"<root@example.org>", "parent@example.org", "", " <> "};
  const std::string message = build_ok(draft, ALICE, {}, true);
  // ElementsAre fixes the order and also rules out any further header. Only the start of
  // Content-Type is compared, because the boundary is not set by the fixed environment.
  EXPECT_THAT(header_lines(message),
              ElementsAre("From: Alice <alice@tarnwick.test>", "Subject: Hello",
                          "Message-ID: <0f8fad5b-d9cb-469f-a165-70867728950e@tarnwick.test>",
                          "Date: Sun, 6 Dec 2026 09:05:03 +0000", "To: Bob <bob@example.org>",
                          "Cc: carol@example.org", "Bcc: dave@example.org", "In-Reply-To: <parent@example.org>",
                          "References: <root@example.org> <parent@example.org>", "MIME-Version: 1.0",
                          ::testing::StartsWith("Content-Type: multipart/alternative; boundary=")));
}

TEST(BuildMessage, HeaderEdgeCases) {
  struct Case {
    const char* name;
    Identity identity;
    Draft draft;
    bool include_bcc;
    std::vector<std::string> present;  // whole header lines that must be there
    std::vector<std::string> absent;   // header names that must not be there
  };
  // Applies one change to a fresh simple draft, so that each row shows just what differs from it.
  auto with = [](auto change) {
    Draft d = simple_draft();
    change(d);
    return d;
  };
  const Case cases[] = {
      {"empty sender name: bare address", {"", "alice@tarnwick.test"}, simple_draft(), false,
       {"From: alice@tarnwick.test"}, {}},
      {"blank sender name is a name", {" ", "alice@tarnwick.test"}, simple_draft(), false,
       {"From:   <alice@tarnwick.test>"}, {}},
      {"a name that repeats the address is none", {"Alice@Tarnwick.test", "alice@tarnwick.test"}, simple_draft(),
       false, {"From: alice@tarnwick.test"}, {}},
      {"empty subject", ALICE, with([](Draft& d) { d.subject = " \t"; }), false, {"Subject: "}, {}},
      {"domain after the last @", {"", "a@b@c.test"}, simple_draft(), false,
       {std::string("Message-ID: <") + FIXED_UUID + "@c.test>"}, {}},
      {"no @: the whole address", {"", "local"}, simple_draft(), false,
       {std::string("Message-ID: <") + FIXED_UUID + "@local>"}, {}},
      {"ending in @: empty domain", {"", "alice@"}, simple_draft(), false,
       {std::string("Message-ID: <") + FIXED_UUID + "@>"}, {}},
      {"international domain: A-labels as in From", {"", "alice@m\xC3\xBCnchen.test"}, simple_draft(), false,
       {"From: alice@xn--mnchen-3ya.test", std::string("Message-ID: <") + FIXED_UUID + "@xn--mnchen-3ya.test>"},
       {}},
      {"entries without addresses still give To", ALICE, with([](Draft& d) { d.to = {" , ; "}; }), false,
       {"To: "}, {}},
      {"no recipients at all", ALICE, with([](Draft& d) { d.to.clear(); }), false, {}, {"To", "Cc", "Bcc"}},
      {"Bcc left out unless asked for", ALICE, with([](Draft& d) { d.bcc = {"x@example.org"}; }), false, {},
       {"Bcc"}},
      {"Bcc asked for but empty", ALICE, simple_draft(), true, {}, {"Bcc"}},
      {"brackets only: no In-Reply-To", ALICE, with([](Draft& d) { d.inReplyTo = " <<>> "; }), false, {},
       {"In-Reply-To"}},
      {"only empty references: none", ALICE, with([](Draft& d) { d.references = std::vector<std::string>{"", "<>"}; }),
       false, {}, {"References"}},
      {"several addresses in one entry", ALICE,
       with([](Draft& d) { d.to = {"\"Doe, Jane\" <jane@example.org>; bob@example.org", "x@example.org"}; }), false,
       {"To: \"Doe, Jane\" <jane@example.org>, bob@example.org, x@example.org"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = build_ok(c.draft, c.identity, {}, c.include_bcc);
    const auto lines = header_lines(message);
    for (const auto& line : c.present) EXPECT_THAT(lines, ::testing::Contains(line));
    // Absence is checked by name, so the header fails the row whatever value it has.
    for (const auto& name : c.absent) EXPECT_THAT(header_names(message), Not(::testing::Contains(name)));
  }
}

TEST(BuildMessage, AlternativeAloneOrInsideMixedWithAttachmentsAfterIt) {
  const std::string plain = python_view(build_ok(simple_draft()));
  EXPECT_THAT(plain, HasSubstr("{\"multipart\": \"multipart/alternative\"}\n{\"type\": \"text/plain\""));
  EXPECT_THAT(plain, HasSubstr("\"text\": \"Hi\""));
  // The builder puts its own prefix before the draft's HTML and closes body and html after it.
  std::string html = std::string(OUTGOING_HTML_PREFIX) + "<p>Hi</p></body></html>";
  // Escapes the quotes as JSON does. After the insertion the quote has moved one place on, so the
  // search resumes at + 2; from at + 1 it would find the same quote again and never end. In a"b
  // the quote moves from 1 to 2 and the search goes on at 3.
  for (std::size_t at = html.find('"'); at != std::string::npos; at = html.find('"', at + 2)) html.insert(at, "\\");
  // Pins the prefix's length, so an edit to it cannot go unnoticed even though the expected text
  // is built from the same constant.
  EXPECT_EQ(OUTGOING_HTML_PREFIX.size(), 156u);
  EXPECT_THAT(plain, HasSubstr("{\"type\": \"text/html\", \"filename\": null, \"text\": \"" + html + "\""));

  // The PDF needs its explicit length of 7 because it contains a NUL. The message and multipart
  // types must not reach the output, in upper or lower case: such a part would be read as further
  // structure instead of as a file, and so they become application/octet-stream.
  const std::vector<AttachmentData> attachments{
      {"report.pdf", "application/pdf", std::string("%PDF\0\x01\xff", 7)},
      {"mail.eml", "message/rfc822", "From: x\r\n\r\nhi"},
      {"nested", "multipart/mixed; boundary=x", "--x--"},
      {"upper.eml", "Message/rfc822", "x"},
      {"params.txt", "text/plain; name=\"evil.exe\"", "x"},
  };
  const std::string message = build_ok(simple_draft(), ALICE, attachments);
  const std::string view = python_view(message);
  // Python walks the parts from the outside in, so this sequence means that the alternative sits
  // inside the mixed part and comes before the attachments.
  EXPECT_THAT(view, HasSubstr("{\"multipart\": \"multipart/mixed\"}\n{\"multipart\": \"multipart/alternative\"}\n"
                              "{\"type\": \"text/plain\""));
  // All seven bytes come back, the NUL and the 0xff included: 25 50 44 46 00 01 ff.
  EXPECT_THAT(view, HasSubstr("\"type\": \"application/pdf\", \"filename\": \"report.pdf\", \"text\": null, "
                              "\"bytes\": \"2550444600" "01ff\""));
  EXPECT_THAT(view, HasSubstr("\"type\": \"application/octet-stream\", \"filename\": \"mail.eml\""));
  EXPECT_THAT(view, HasSubstr("\"type\": \"application/octet-stream\", \"filename\": \"nested\""));
  EXPECT_THAT(view, HasSubstr("\"type\": \"application/octet-stream\", \"filename\": \"upper.eml\""));
  EXPECT_THAT(view, HasSubstr("\"type\": \"text/plain\", \"filename\": \"params.txt\""));
  // An attachment's Content-Type carries no parameters.
  EXPECT_THAT(message, HasSubstr("Content-Type: application/pdf\r\n"));
  // The given name parameter is gone, and the charset is the builder's own addition for a text
  // part whose bytes are valid UTF-8.
  EXPECT_THAT(message, HasSubstr("Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment"));
  EXPECT_THAT(message, Not(HasSubstr("evil.exe")));
}

TEST(BuildMessage, TextAttachmentsNameTheCharsetOfTheirBytes) {
  struct Case {
    AttachmentData attachment;
    std::string expected;  // what Python reads of the part
  };
  // A charset is named only for a text type whose bytes are valid UTF-8. In "latin.txt" the lone
  // byte 0xFC is not, so Python finds no charset and the bytes stay as they were; the PDF has
  // UTF-8 bytes but no text type.
  const Case cases[] = {
      {{"notes.txt", "text/plain", "gr\xC3\xBCn"}, "\"text\": \"grün\", \"bytes\": \"6772c3bc6e\", \"defects\": [], "
                                                 "\"charset\": \"utf-8\"}"},
      {{"table.csv", "text/csv", "a,b\n"}, "\"charset\": \"utf-8\"}"},
      {{"latin.txt", "text/plain", "gr\xFCn"}, "\"bytes\": \"6772fc6e\", \"defects\": [], \"charset\": null}"},
      {{"doc.pdf", "application/pdf", "gr\xC3\xBCn"}, "\"defects\": [], \"charset\": null}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attachment.filename);
    const std::string message = build_ok(simple_draft(), ALICE, {c.attachment});
    // Holds for the Latin-1 bytes too: without a charset, the part must still be encoded for 7-bit
    // transport.
    expect_seven_bit_crlf(message);
    const std::string view = python_view(message);
    EXPECT_THAT(view, HasSubstr("\"filename\": \"" + c.attachment.filename + "\""));
    EXPECT_THAT(view, HasSubstr(c.expected));
  }
}

TEST(BuildMessage, NonAsciiTextSurvivesGMimeAndPython) {
  Draft draft = simple_draft();
  draft.subject = "Grüße aus Köln – 東京 und eine lange Betreffzeile, die gefaltet werden muss, weil sie so lang ist";
  // The comma stands inside a quoted name and must not split the entry: two recipients are
  // expected below, not three.
  draft.to = {"\"Müller, Jürgen\" <juergen@example.org>", "Zoë <zoe@example.org>"};
  draft.text = "Grüße\nzweite Zeile";
  draft.html = "<p>Grüße 東京</p>";
  const Identity sender{"Renée Ødegård", "renee@tarnwick.test"};
  const std::vector<AttachmentData> attachments{{"Bericht über Ärger.pdf", "application/pdf", "x"},
                                                {"東京.txt", "text/plain", "y"}};
  const std::string message = build_ok(draft, sender, attachments);
  expect_seven_bit_crlf(message);

  EXPECT_EQ(gmime_header(message, "Subject"), draft.subject);
  const std::string view = python_view(message);
  EXPECT_THAT(view, HasSubstr("\"Subject\": \"" + draft.subject + "\""));
  EXPECT_THAT(view, HasSubstr("\"From\": \"Renée Ødegård <renee@tarnwick.test>\""));
  EXPECT_THAT(view, HasSubstr("\"To\": \"\\\"Müller, Jürgen\\\" <juergen@example.org>, Zoë <zoe@example.org>\""));
  // The doubled backslash matches JSON's escape for a line feed, so the draft's bare LF comes back
  // as LF without a CR.
  EXPECT_THAT(view, HasSubstr("\"text\": \"Grüße\\nzweite Zeile\""));
  EXPECT_THAT(view, HasSubstr("<p>Grüße 東京</p></body></html>"));
  EXPECT_THAT(view, HasSubstr("\"filename\": \"Bericht über Ärger.pdf\""));
  EXPECT_THAT(view, HasSubstr("\"filename\": \"東京.txt\""));
  // This line holds the defects of the message as a whole; those of the single parts are in the
  // parts' own lines.
  EXPECT_THAT(view, HasSubstr("{\"defects\": []}"));
}

// A string as it stands inside a JSON string of python_view's output.
std::string json_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Quote and backslash are the only characters escaped. That is enough for the subjects and
    // names passed in, which hold no control characters; letters beyond ASCII stand unescaped in
    // the script's output too.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The header's physical lines, CR LF left off.
std::vector<std::string> raw_header_lines(const std::string& message) {
  // Unlike header_lines, this keeps folded lines apart, so that their lengths can be measured.
  std::vector<std::string> out;
  const std::size_t end = message.find("\r\n\r\n");
  // The last header line ends exactly at end. For "A: 1\r\nB: 2\r\n\r\n" end is 10: lines start at
  // 0 and 6, and the next start, 12, stops the loop.
  for (std::size_t start = 0, next; start < end; start = next + 2) {
    next = message.find("\r\n", start);
    out.push_back(message.substr(start, next - start));
  }
  return out;
}

// A header as written: its physical lines, CR LF between them.
std::string written_header(const std::string& message, std::string_view name) {
  std::string out;
  bool inside = false;
  for (const auto& line : raw_header_lines(message)) {
    // Only a line that does not begin with a blank or tab can switch the state, so continuations
    // stay with the header above them. The colon is part of the comparison, which keeps a longer
    // name with the same beginning from matching.
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) inside = line.rfind(std::string(name) + ":", 0) == 0;
    if (inside) out += (out.empty() ? "" : "\r\n") + line;
  }
  return out;
}

// The text repeated `count` times.
std::string times(int count, std::string_view text) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// This program's own reading of a header, as of the copy kept in Sent.
std::string own_reading(const std::string& message, std::string_view name) {
  // The first field of that name counts, and a missing one reads as empty. The value is unfolded
  // before it is decoded, so that line breaks between encoded words are gone by then.
  for (const auto& field : read_header_block(message)) {
    if (field.name == name) return decode_header_text(unfold_header_value(field.raw));
  }
  return {};
}
// Hands over the raw value with its folds, which decode_field_addresses has to cope with itself.
std::vector<ParsedAddress> own_addresses(const std::string& message, std::string_view name) {
  for (const auto& field : read_header_block(message)) {
    if (field.name == name) return decode_field_addresses(field.raw);
  }
  return {};
}

// Text that a reader could take for an encoded word is itself encoded: the
// receiver shows the subject the user typed, not what the word stands for.
// So is a text GMime would write with an encoded word longer than 75
// characters. Other subjects are written as GMime writes them.
TEST(BuildMessage, TheSubjectReadsBackAsTyped) {
  struct Case {
    const char* name;
    std::string subject;
    bool encoded;         // written entirely as UTF-8 encoded words
    std::string written;  // the header as written, where it is given
  };
  // A character such as 中 has three bytes and so takes four base64 characters, and the frame
  // "=?UTF-8?B?" and "?=" adds 12. Fourteen of them make 56 + 12 = 68, within the limit of 75,
  // while sixteen make 64 + 12 = 76. That is why the first run stays as GMime writes it and the
  // second is expected in the builder's own words.
  std::vector<Case> cases = {
      {"plain ASCII", "Hello there", false},
      {"not ASCII", "Grüße aus Köln – 東京", false},
      {"words beyond ASCII between plain ones, as GMime writes them",
       "Grüße aus München und eine sehr lange Betreffzeile mit äöü und noch mehr Wörtern damit sie umbricht", false,
       "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgTcO8bmNoZW4=?= und eine sehr lange\r\n"
       " Betreffzeile mit =?UTF-8?B?w6TDtsO8IHVuZCBub2NoIG1laHIgV8O2cnRlcm4=?= damit\r\n"
       " sie umbricht"},
      {"a run GMime writes as one word within 75", times(14, "中"), false,
       "Subject: =?UTF-8?B?" + times(14, "5Lit") + "?="},
      {"a run GMime would write as one word of 76", times(16, "中"), true},
      {"a long run of CJK characters", times(40, "中"), true},
      {"a long run of two-byte characters", times(60, "Ä"), true},
      {"a long run between ASCII words", "Re: Fwd: Protokoll " + times(40, "東") + " und der Rest", true},
      {"a lone ?= is no word", "Why?= not", false},
      {"a word alone", "=?utf-8?B?SGk=?=", true},
      {"a word at the start", "=?utf-8?B?SGk=?= and more", true},
      {"a word in the middle", "Price =?ISO-8859-1?Q?x?= list", true},
      {"a word at the end", "Look: =?utf-8?Q?caf=C3=A9?=", true},
      {"a word inside other text", "x=?utf-8?B?SGk=?=y", true},
      {"a quoted word", "\"=?utf-8?B?SGk=?=\"", true},
      {"with text beyond ASCII", "Grüße =?utf-8?B?SGk=?= 東京", true},
      {"blanks inside are kept", "a  =?utf-8?B?SGk=?=   b", true},
      // Only a full word is read as one, but "=?" is where one would start:
      // such a subject is encoded as well, whatever follows.
      {"=? without a word", "What does =? mean", true},
      {"=? at the end", "Ends in =?", true},
      {"a long subject", "Re: Fwd: =?utf-8?B?SGk=?= " + std::string(120, 'x') +
                              " and then a great many more words, each one of them plain, until the end", true},
  };
  // Characters of two, three and four bytes, starting at every offset
  // against the end of a word, in a text with "=?" and in one GMime would
  // write with words too long.
  for (const char* character : {"é", "東", "😀"}) {
    // Shifts of 0 to 3 bytes cover each position that a character of up to four bytes can have
    // against a word's end.
    for (int shift = 0; shift < 4; ++shift) {
      cases.push_back({"characters across word ends", "=?" + std::string(shift, 'x') + times(60, character), true});
      cases.push_back({"a long run across word ends", std::string(shift, 'x') + times(60, character), true});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.subject);
    Draft draft = simple_draft();
    draft.subject = c.subject;
    const std::string message = build_ok(draft);
    expect_seven_bit_crlf(message);
    // The same subject has to come back from three separate readers: GMime, Python and this
    // program.
    EXPECT_EQ(gmime_header(message, "Subject"), c.subject);
    EXPECT_THAT(python_view(message), HasSubstr("\"Subject\": \"" + json_text(c.subject) + "\""));
    EXPECT_EQ(own_reading(message, "Subject"), c.subject);

    // Stricter than expect_seven_bit_crlf: 78 characters is the length RFC 5322 recommends, 998
    // the one it demands.
    for (const auto& line : raw_header_lines(message)) EXPECT_LE(line.size(), 78u) << line;
    if (!c.written.empty()) {
      EXPECT_EQ(written_header(message, "Subject"), c.written);
    }
    std::string value;
    for (const auto& line : header_lines(message)) {
      // Cuts off the 8 characters of "Subject:" but leaves the blank after the colon, which the
      // comparison for plain subjects below includes.
      if (line.rfind("Subject:", 0) == 0) value = line.substr(8);
    }
    if (!c.encoded) {
      // GMime's own words are no longer than 75 characters either.
      std::istringstream tokens(value);
      for (std::string token; tokens >> token;) {
        if (token.rfind("=?", 0) == 0) {
          EXPECT_LE(token.size(), 75u) << token;
        }
      }
      // A plain ASCII subject without "=?" must stand in the header exactly as typed; for one
      // beyond ASCII the readers above have already settled the content.
      const bool ascii = std::all_of(c.subject.begin(), c.subject.end(), [](unsigned char b) { return b < 0x80; });
      if (ascii) {
        EXPECT_EQ(value, " " + c.subject);
      }
      continue;
    }
    // Each word is UTF-8 in the Q encoding, at most 75 characters long, and
    // decodes to whole characters.
    std::size_t words = 0;
    // Runs from word to word, skipping the blanks and tabs between them, and ends when nothing but
    // blanks is left.
    for (std::size_t start = value.find_first_not_of(" \t"); start != std::string::npos;
         start = value.find_first_not_of(" \t", start)) {
      // The last word has no blank after it, so find_first_of gives npos and min turns that into
      // the end of the value.
      const std::size_t end = std::min(value.find_first_of(" \t", start), value.size());
      const std::string word = value.substr(start, end - start);
      start = end;
      ++words;
      EXPECT_LE(word.size(), 75u) << word;
      // Prefix and suffix take 10 + 2 characters. The length is tested first because the substr
      // for the suffix would throw on a word shorter than 2.
      if (word.size() < 12 || word.rfind("=?UTF-8?Q?", 0) != 0 || word.substr(word.size() - 2) != "?=") {
        ADD_FAILURE() << "not an encoded word: " << word;
        continue;
      }
      std::string bytes;
      // Undoes the Q encoding between the 10-character prefix and the final "?=". An underscore is
      // a blank, and "=C3" becomes the byte 0xC3, after which i skips the two digits. An equals
      // sign without two characters left before the suffix is copied as it is.
      for (std::size_t i = 10; i < word.size() - 2; ++i) {
        if (word[i] == '_') {
          bytes += ' ';
        } else if (word[i] == '=' && i + 2 < word.size() - 2) {
          bytes += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          bytes += word[i];
        }
      }
      // Each word is validated on its own, since RFC 2047 does not let a character be split
      // between words: the bytes C3 and A9 of an é have to be in the same one.
      EXPECT_TRUE(g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) << word;
    }
    EXPECT_GE(words, 1u);
    // The Q encoding needs at least one character per byte, and the frame takes 12 of the 75, so a
    // subject of more than 75 bytes cannot fit into one word.
    if (c.subject.size() > 75) {
      EXPECT_GT(words, 1u);
    }
  }
}

// The display names GMime reads from an address header.
std::vector<std::string> gmime_names(const std::string& message, GMimeAddressType type) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
  std::vector<std::string> out;
  if (parsed) {
    // The list belongs to the parsed message and is not released here; its names are copied before
    // the message goes.
    InternetAddressList* list = g_mime_message_get_addresses(parsed, type);
    for (int i = 0; i < internet_address_list_length(list); ++i) {
      const char* name = internet_address_get_name(internet_address_list_get_address(list, i));
      // An address without a name gives an empty string, so the result keeps one entry per
      // address.
      out.emplace_back(name ? name : "");
    }
    g_object_unref(parsed);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return out;
}

// The same holds for the names of the sender and the recipients.
TEST(BuildMessage, DisplayNamesReadBackAsTyped) {
  struct Case {
    std::string name;
    // Written as several encoded words side by side: Python puts a blank
    // between them in a name, against RFC 2047 (it reads GMime's own words
    // for a long name beyond ASCII so too).
    bool several_words = false;
    std::string from;  // the From header as written, where it is given
  };
  // GMime picks Latin-1 for a name that fits it. Three Ä are three bytes there and give "xMTE", so
  // sixty make twenty such groups, split 13 and 7: words of 15 + 52 + 2 = 69 and 15 + 28 + 2 = 45
  // characters. The fourteen 中 need UTF-8 and make one word of 68, as in the subject.
  std::vector<Case> cases = {
      {"Bob"},
      {"Jürgen Groß", false, "From: =?iso-8859-1?b?SvxyZ2VuIEdyb98=?= <alice@tarnwick.test>"},
      {"=?utf-8?B?SGk=?="},
      {"Price =?ISO-8859-1?Q?x?= list"},
      {"Doe, =?utf-8?B?SGk=?="},
      {"Grüße =?utf-8?Q?x?="},
      {"What =? means"},
      {"=?utf-8?B?SGk=?= " + std::string(50, 'n') + " Grüße " + std::string(50, 'm'), true},
      {times(14, "中"), false, "From: =?UTF-8?b?" + times(14, "5Lit") + "?=\r\n\t<alice@tarnwick.test>"},
      {times(16, "中"), true},
      {times(40, "中"), true},
      // GMime writes such a name in Latin-1, in words within 75.
      {times(60, "Ä"), true,
       "From: =?iso-8859-1?b?" + times(13, "xMTE") + "?=\r\n\t=?iso-8859-1?b?" + times(7, "xMTE") +
           "?= <alice@tarnwick.test>"},
      {"Bob " + times(40, "東") + " Smith", true},
  };
  // Latin-1 has no Ω, so none of these names can take the form of the Ä row above.
  for (const char* character : {"Ω", "東", "😀"}) {
    for (int shift = 0; shift < 4; ++shift) cases.push_back({std::string(shift, 'x') + times(60, character), true});
  }
  for (const auto& c : cases) {
    const std::string& name = c.name;
    SCOPED_TRACE(name);
    Draft draft = simple_draft();
    // The quotes keep a comma, as in the "Doe, " row, inside the name. The second recipient has no
    // name, which shows that nothing spills over from the first.
    draft.to = {"\"" + name + "\" <bob@example.org>", "carol@example.org"};
    const std::string message = build_ok(draft, {name, "alice@tarnwick.test"});
    expect_seven_bit_crlf(message);
    for (const auto& line : raw_header_lines(message)) EXPECT_LE(line.size(), 78u) << line;
    for (const auto& line : header_lines(message)) {
      std::istringstream tokens(line);
      // Measures the words after unfolding, split at blanks. A token that starts with "=?" must be
      // an encoded word within the limit, whoever wrote it.
      for (std::string token; tokens >> token;) {
        if (token.rfind("=?", 0) == 0) {
          EXPECT_LE(token.size(), 75u) << token;
        }
      }
    }
    if (!c.from.empty()) {
      EXPECT_EQ(written_header(message, "From"), c.from);
    }
    EXPECT_THAT(gmime_names(message, GMIME_ADDRESS_TYPE_TO), ElementsAre(name, ""));
    EXPECT_THAT(gmime_names(message, GMIME_ADDRESS_TYPE_FROM), ElementsAre(name));
    // This program's reader tells a missing name (nullopt) from an empty one, where gmime_names
    // gives "" for it.
    EXPECT_THAT(own_addresses(message, "To"),
                ElementsAre(ParsedAddress{name, "bob@example.org"}, ParsedAddress{std::nullopt, "carol@example.org"}));
    const std::string view = python_view(message);
    if (c.several_words) {
      // Without the blanks, Python reads every character whole and in order.
      const auto without_blanks = [](std::string text) {
        std::erase(text, ' ');
        return text;
      };
      // Blanks are taken out of Python's whole output, so the expected text has none either, not
      // even after the JSON colon or before the address.
      EXPECT_THAT(without_blanks(view), HasSubstr("\"From\":\"" + json_text(without_blanks(name)) +
                                                  "<alice@tarnwick.test>\""));
      continue;
    }
    // Python quotes a name with a comma when it writes the address.
    const std::string shown = json_text(name.find(',') == std::string::npos ? name : "\"" + name + "\"");
    // The second address must follow in the same header, unaffected by the encoded name.
    EXPECT_THAT(view, HasSubstr("\"To\": \"" + shown + " <bob@example.org>, carol@example.org\""));
    EXPECT_THAT(view, HasSubstr("\"From\": \"" + shown + " <alice@tarnwick.test>\""));
  }
}

// A local part beyond ASCII has no 7-bit form: submission refuses it, the
// copy kept on a server carries it in a UTF-8 header over 7-bit parts.
TEST(BuildMessage, AnAddressBeyondAsciiOnlyInTheUtf8Form) {
  Draft draft = simple_draft();
  draft.to = {"Jürgen Groß <jürgen@example.org>"};
  draft.bcc = {"zoë@example.org"};
  draft.text = "Grüße";
  const Identity sender{"Åsa", "åsa@tarnwick.test"};

  // Alice's own address is ASCII and Bcc is left out, so the recipient's local part alone causes
  // the refusal. The "ß" and "ü" in his display name would not, as names can be encoded.
  auto refused = build_message(draft, ALICE, {}, false, HeaderForm::seven_bit, fixed_environment());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::unknown);
  EXPECT_EQ(refused.error().detail, "the message is not 7-bit");

  const std::string message =
      build_ok(draft, sender, {{"ä.txt", "text/plain", "ü"}}, true, HeaderForm::utf8);
  // Splits before the empty line. What follows must be 7-bit even in this form, so the text
  // "Grüße" and the attachment's name and content are still encoded; only the top-level header may
  // carry raw UTF-8.
  const std::size_t body = message.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  expect_seven_bit_crlf(message.substr(body));
  EXPECT_THAT(message.substr(0, body), HasSubstr("<jürgen@example.org>"));
  const std::string view = python_view(message);
  EXPECT_THAT(view, HasSubstr("\"From\": \"Åsa <åsa@tarnwick.test>\""));
  EXPECT_THAT(view, HasSubstr("\"To\": \"Jürgen Groß <jürgen@example.org>\""));
  EXPECT_THAT(view, HasSubstr("\"Bcc\": \"zoë@example.org\""));
  EXPECT_THAT(view, HasSubstr("\"text\": \"Grüße\""));
  EXPECT_THAT(view, HasSubstr("\"filename\": \"ä.txt\""));
  EXPECT_THAT(view, HasSubstr("{\"defects\": []}"));
  // Python's defect classes have "Defect" with a capital in their names, while the script's own
  // key is the lower-case "defects". This one check therefore covers the lists of all parts.
  EXPECT_THAT(view, Not(HasSubstr("Defect")));
}

TEST(BuildMessage, NothingInjectsAHeaderLine) {
  // Carries two forged headers, each on a line of its own once the CR LF pairs get through.
  const std::string evil = "x\r\nBcc: victim@example.org\r\nX-Evil: 1";
  struct Case {
    const char* name;
    Identity identity;
    Draft draft;
    std::vector<AttachmentData> attachments;
    bool refused;  // the builder refuses instead of cleaning
  };
  auto with = [](auto change) {
    Draft d = simple_draft();
    change(d);
    return d;
  };
  // Free text is cleaned: subject, recipients and attachment names. The sender's identity, the
  // reply ids and an attachment's content type are refused instead. The NUL row gives its length,
  // 12, because the text would otherwise end after the "a".
  const Case cases[] = {
      {"subject", ALICE, with([&](Draft& d) { d.subject = evil; }), {}, false},
      {"subject with NUL and bare CR", ALICE, with([&](Draft& d) { d.subject = std::string("a\0b\rBcc: v@x", 12); }),
       {}, false},
      {"display name in a recipient", ALICE, with([&](Draft& d) { d.to = {evil + " <bob@example.org>"}; }), {}, false},
      {"address of a recipient", ALICE, with([&](Draft& d) { d.cc = {"<bob@example.org\r\nX-Evil: 1>"}; }), {},
       false},
      {"attachment file name", ALICE, simple_draft(), {{evil, "text/plain", "x"}}, false},
      {"sender name", {evil, "alice@tarnwick.test"}, simple_draft(), {}, true},
      {"sender address", {"Alice", "alice@tarnwick.test\r\nX-Evil: 1"}, simple_draft(), {}, true},
      {"in-reply-to", ALICE, with([&](Draft& d) { d.inReplyTo = "a@b>\r\nX-Evil: 1"; }), {}, true},
      {"references", ALICE, with([&](Draft& d) { d.references = std::vector<std::string>{"a@b\nX-Evil: 1"}; }), {},
       true},
      {"attachment content type", ALICE, simple_draft(), {{"a.txt", "text/plain\r\nX-Evil: 1", "x"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the builder directly, as build_ok would count the refusals as failures.
    auto built =
        build_message(c.draft, c.identity, c.attachments, false, HeaderForm::seven_bit, fixed_environment());
    if (c.refused) {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error().code, ErrorCode::unknown);
      continue;
    }
    ASSERT_TRUE(built.ok()) << format_command_error(built.error());
    const std::string& message = *built;
    EXPECT_THAT(header_names(message), Not(::testing::Contains("Bcc")));
    EXPECT_THAT(header_names(message), Not(::testing::Contains("X-Evil")));
    // header_names sees just the top-level header. Searching the whole text for a line start also
    // covers the headers of the parts, where an attachment's file name is written.
    EXPECT_THAT(message, Not(HasSubstr("\nX-Evil")));
    EXPECT_THAT(message, Not(HasSubstr("\nBcc")));
    const std::string view = python_view(message);
    // The quotes make this match a header key. The words themselves may well remain inside a
    // cleaned subject or name, where they do no more than stand as text.
    EXPECT_THAT(view, Not(HasSubstr("\"Bcc\"")));
    EXPECT_THAT(view, Not(HasSubstr("\"X-Evil\"")));
    expect_seven_bit_crlf(message);
  }
}

// Ids come from received messages, which do not all keep to the msg-id
// grammar: each is written back as it was given, and none takes the ids
// after it along.
TEST(BuildMessage, ReplyIdsAreWrittenAsGivenWhateverTheirForm) {
  // Each pair is an id as the draft gives it, without brackets, and the form it must have in the
  // header. Nothing is repaired: double dots, a second @, an inner blank and a trailing dot all
  // stay.
  const std::pair<std::string, std::string> odd_ids[] = {
      {"no-at-sign", "<no-at-sign>"},
      {"a..b@example.org", "<a..b@example.org>"},
      {"a@b@example.org", "<a@b@example.org>"},
      {"x(y)@example.org", "<x(y)@example.org>"},
      {"inner blank@example.org", "<inner blank@example.org>"},
      {"trailing@example.org.", "<trailing@example.org.>"},
  };
  for (const auto& [id, written] : odd_ids) {
    SCOPED_TRACE(id);
    Draft draft = simple_draft();
    draft.inReplyTo = id;
    // The odd id stands between two plain ones, so a misreading that swallowed a neighbour or cut
    // the list short would change the whole line.
    draft.references = std::vector<std::string>{"<first@example.org>", id, "last@example.org"};
    const std::string message = build_ok(draft);
    const auto lines = header_lines(message);
    EXPECT_THAT(lines, ::testing::Contains("In-Reply-To: " + written));
    EXPECT_THAT(lines, ::testing::Contains("References: <first@example.org> " + written + " <last@example.org>"));
  }

  // A long thread folds between ids, never inside one.
  Draft draft = simple_draft();
  std::vector<std::string> references;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    references.push_back("id" + std::to_string(i) + (i % 7 == 3 ? "..x" : ".x") + "@lists.example.org");
    expected += (i == 0 ? "<" : " <") + references.back() + ">";
  }
  draft.references = references;
  const std::string message = build_ok(draft);
  expect_seven_bit_crlf(message);
  // The + 2 keeps the CR LF of the last header line, without which the loop below would not
  // measure that line.
  const std::string header = message.substr(0, message.find("\r\n\r\n") + 2);
  std::size_t start = 0;
  for (std::size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 78u) << header.substr(start, end - start);
  }
  // Python joins the folded lines again. A break within an id, or one that lost or added a blank,
  // would make this text differ.
  EXPECT_THAT(python_view(message), HasSubstr("\"References\": \"" + expected + "\""));
}

TEST(BuildMessage, BinaryAndLongLinesLeaveAsSevenBitCrLf) {
  Draft draft = simple_draft();
  // Puts together what a body cannot carry unencoded: a line longer than 998 characters, a bare
  // LF, a bare CR and a letter beyond ASCII. The line with a single dot is there as well, which
  // ends the data in SMTP.
  draft.text = std::string(5000, 'a') + "\nbare lf\rbare cr\n.\nende ü";
  draft.html = "<p>" + std::string(3000, 'b') + "</p>";
  std::string binary;
  // Each of the 256 byte values appears eight times, NUL, CR and LF among them.
  for (int i = 0; i < 2048; ++i) binary += static_cast<char>(i % 256);
  const std::string message = build_ok(draft, ALICE, {{"blob.bin", "application/octet-stream", binary}});
  expect_seven_bit_crlf(message);
  const std::string view = python_view(message);
  EXPECT_THAT(view, HasSubstr("\"text\": \"" + std::string(5000, 'a')));
  std::string hex;
  // Taking the bytes as unsigned char keeps 0xff at "ff"; a negative char would print as eight
  // digits and be cut off. The buffer holds two digits and the closing NUL.
  for (unsigned char c : binary) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  EXPECT_THAT(view, HasSubstr("\"bytes\": \"" + hex + "\""));
}

TEST(CleanHeaderText, ControlCharactersBecomeBlanksThenTrimmed) {
  // Each control character gives one blank: the tab one, CR and LF two, and U+0085 one although it
  // has two bytes. The no-break space and blank at the end are trimmed. The literal is split
  // because a hex escape takes in all hex digits after it, so "\x7f" followed by "d" would read as
  // one number.
  EXPECT_EQ(clean_header_text("  a\tb\r\nc\x7f" "d\xc2\x85" "e\xc2\xa0 "), "a b  c d e");
  // Trimming covers white space beyond ASCII as well, here U+2003 in front and U+3000 behind.
  EXPECT_EQ(clean_header_text("\xe2\x80\x83Grüße\xe3\x80\x80"), "Grüße");
  EXPECT_EQ(clean_header_text(std::string("x\0y", 3)), "x y");
  EXPECT_EQ(clean_header_text("\r\n"), "");
  // Texts that look clean at a glance: visible ends, but a control or white
  // space inside or at an end; and texts that are clean as they are. The form
  // that takes over a finished text must agree.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xc2\x85" "b", "a b"},
      {"a\x7f" "b", "a b"},
      {"a\x1b" "b", "a b"},
      {"a\xc2\x9f" "b", "a b"},
      {"x\xe2\x80\x83", "x"},
      {"\xc2\xa0x", "x"},
      {"\xe2\xc2\x85x", "\xe2 x"},
      {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
      {"a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"a\xc2\xa1" "b", "a\xc2\xa1" "b"},
      {"a\xff\xc2" "b", "a\xff\xc2" "b"},
      {"Jonas Garc\xc3\xad" "a", "Jonas Garc\xc3\xad" "a"},
      {" x ", "x"},
      {"", ""},
  };
  // White space is removed only at the ends, so the no-break space between "a" and "b" stays.
  // Bytes that are not valid UTF-8 are kept, and the control character after a stray 0xe2 is still
  // found and replaced.
  for (const auto& [text, cleaned] : cases) {
    EXPECT_EQ(clean_header_text(text), cleaned) << text;
    // This form takes the string over, so it gets a copy of its own; its result must equal that of
    // the other form in each row.
    EXPECT_EQ(clean_owned_header_text(std::string(text)), cleaned) << text;
  }
}

TEST(MimeTypeForExtension, LooksUpTheLowerCasedLastExtension) {
  // Only the part after the last dot counts, so "archive.tar.gz" is gzip. A name without a dot is
  // looked up as a whole: "pdf" is found, "README" is not. Unknown and empty extensions fall back
  // to application/octet-stream.
  const std::map<std::string, std::string> cases{
      {"report.PDF", "application/pdf"}, {"archive.tar.gz", "application/gzip"}, {"pdf", "application/pdf"},
      {"name.", "application/octet-stream"}, {"README", "application/octet-stream"},
      {"photo.JpEg", "image/jpeg"}, {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"x.7z", "application/x-7z-compressed"}, {"x.vcf", "text/vcard"}, {"x.exe", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_type_for_extension(name), type) << name;
}

TEST(FormatRfc5322Date, WritesUtcWithoutLeadingZeroOnTheDay) {
  EXPECT_EQ(format_rfc5322_date(0), "Thu, 1 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(format_rfc5322_date(FIXED_TIME), "Sun, 6 Dec 2026 09:05:03 +0000");
  // 2000 is a leap year although it is divisible by 100, so 29 February has to exist.
  EXPECT_EQ(format_rfc5322_date(951782400), "Tue, 29 Feb 2000 00:00:00 +0000");
  // The last second of 2025; one more would change the day, the month and the year together.
  EXPECT_EQ(format_rfc5322_date(1767225599), "Wed, 31 Dec 2025 23:59:59 +0000");
}

}  // namespace
}  // namespace tw
