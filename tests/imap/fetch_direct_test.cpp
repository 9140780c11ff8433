// The one-pass FETCH reader against the token scan: wherever the first gives
// an answer it must be the record the second gives, on odd responses, on
// random attachment structures and on random damage to real responses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imap/fetch.hpp"

namespace tw::test {
namespace {

// The defaults describe a response the one-pass reader left alone: that counts as agreement,
// because it gave no answer that could be wrong. A test that looks only at same would therefore
// pass if the reader never answered, which is why some tests check direct as well.
struct Outcome {
  bool direct = false;  // the one-pass reader answered
  bool same = true;
};

// The token scan is the reference. Both sides are optionals, so two readers that agree there is no
// record are equal too. The null pointer says that no shared buffer stands behind the bytes.
Outcome compare(const std::string& bytes) {
  std::optional<FetchRecord> direct;
  if (read_fetch_record_directly(bytes, nullptr, direct) != DirectRead::done) return {};
  std::vector<ImapToken> tokens;
  const auto scanned = fetch_record_from_tokens(bytes, tokens);
  return {true, direct == scanned};
}

// The structure sits between plain fields and a header literal, so a reader that loses its place
// inside it also gets the literal wrong. The announced length is taken from the header itself, 13
// + 11 + 2 = 26 bytes, and stays right if the header is changed.
std::string dovecot_like(std::string_view structure) {
  const std::string header = "Subject: hi\r\nFrom: a@b\r\n\r\n";
  return "* 12 FETCH (UID 4711 FLAGS (\\Seen $Forwarded) RFC822.SIZE 20480 INTERNALDATE "
         "\"14-May-2024 09:12:00 +0200\" BODYSTRUCTURE " +
         std::string(structure) + " BODY[HEADER.FIELDS (SUBJECT FROM)] {" + std::to_string(header.size()) +
         "}\r\n" + header + ")\r\n";
}

// A multipart/mixed that holds a multipart/alternative and a PDF, so the word "ATTACHMENT" is
// found only after two levels of lists have been opened and closed. The raw strings join into one
// text without line breaks.
constexpr const char* MIXED_WITH_PDF =
    R"(((("TEXT" "PLAIN" ("CHARSET" "UTF-8") NIL NIL "QUOTED-PRINTABLE" 1520 40 NIL NIL NIL NIL))"
    R"(("TEXT" "HTML" ("CHARSET" "UTF-8") NIL NIL "QUOTED-PRINTABLE" 4410 90 NIL NIL NIL NIL) "ALTERNATIVE" )"
    R"(("BOUNDARY" "b2") NIL NIL NIL)("APPLICATION" "PDF" ("NAME" "Bericht.pdf") NIL NIL "BASE64" 13020 NIL )"
    R"(("ATTACHMENT" ("FILENAME" "Bericht.pdf")) NIL NIL) "MIXED" ("BOUNDARY" "b1") NIL NIL NIL))";

TEST(FetchRecordDirectly, ReadsWhatServersSendAndMatchesTheTokenScan) {
  // For these the one-pass reader must answer itself and not pass the work on. They range from a
  // full multipart to a single part without the optional fields at its end, a disposition with NIL
  // for its parameters, and NIL in place of a structure.
  const std::string structures[] = {
      MIXED_WITH_PDF,
      R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 5 1 NIL NIL NIL NIL))",
      R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 100))",
      R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 100 NIL ("inline" NIL)))",
      R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 1 1)("IMAGE" "PNG" NIL NIL NIL "BASE64" 9 NIL ("attachment" "x")) "MIXED"))",
      "NIL",
  };
  for (const auto& structure : structures) {
    const auto bytes = dovecot_like(structure);
    const auto outcome = compare(bytes);
    EXPECT_TRUE(outcome.direct) << structure;
    EXPECT_TRUE(outcome.same) << structure;
  }
  // A large literal still refers into the buffer it came in.
  const auto big = std::make_shared<const std::string>("* 1 FETCH (UID 3 BODY[] {" +
                                                       std::to_string(SLICE_MIN_BYTES) + "}\r\n" +
                                                       std::string(SLICE_MIN_BYTES, 'x') + ")\r\n");
  std::optional<FetchRecord> record;
  // The shared pointer goes in along with the bytes, so the record can refer to the buffer and
  // need not copy. The literal has exactly SLICE_MIN_BYTES, the smallest size expected to do so,
  // and the two pointer checks below show that the body starts inside the buffer.
  ASSERT_EQ(read_fetch_record_directly(*big, &big, record), DirectRead::done);
  ASSERT_TRUE(record && record->body);
  EXPECT_GE(record->body->view().data(), big->data());
  EXPECT_LT(record->body->view().data(), big->data() + big->size());
}

TEST(FetchRecordDirectly, OddResponsesGiveTheTokenScansRecord) {
  // Only agreement is asked for here, since the one-pass reader may decline any of these. Among
  // them are numbers past 32 and 64 bits, a literal that announces 9 bytes where fewer follow,
  // responses cut off in the middle, the same field given twice, missing or extra spaces, and
  // lists nested 40 and 120 deep.
  const std::string cases[] = {
      "* 1 FETCH (UID 5)\r\n",
      "* 1 FETCH ()\r\n",
      "* 1 FETCH (UID 0 FLAGS ())\r\n",
      "* 1 FETCH (UID +5)\r\n",
      "* 1 FETCH (UID 99999999999999999999)\r\n",
      "* 1 FETCH (UID \"7\" RFC822.SIZE \"12\")\r\n",
      "* 1 FETCH (UID 7 RFC822.SIZE NIL INTERNALDATE (x))\r\n",
      "* 1 FETCH (UID 7 FLAGS NIL)\r\n",
      "* 1 FETCH (UID 7 FLAGS (NIL \\Seen \"$Quoted\" \\SEEN))\r\n",
      "* 1 FETCH (UID 7 FLAGS (\\Seen (nested)))\r\n",
      "* 1 FETCH (UID 7 FLAGS(\\Seen)BODY[] {2}\r\nab)\r\n",
      "* 1 FETCH (UID 7   FLAGS   (\\Seen)  )\r\n",
      "* 1 FETCH (UID 7 BODY[] {3+}\r\nabc)\r\n",
      "* 1 FETCH (UID 7 BODY[] {3}\nabc)\r\n",
      "* 1 FETCH (UID 7 BODY[] {9}\r\nabc)\r\n",
      "* 1 FETCH (UID 7 BODY[] {00000000003}\r\nabc)\r\n",
      "* 1 FETCH (UID 7 BODY[] atom BODY[1] NIL)\r\n",
      "* 1 FETCH (UID 7 BODY[] \"quo\\\"ted\")\r\n",
      "* 1 FETCH (UID 7 BODY[HEADER.FIELDS (A\r\nB)] NIL)\r\n",
      "* 1 FETCH (UID 7 BODY[HEADER.FIELDS (A B)]<0> \"x\")\r\n",
      "* 1 FETCH (UID 7 INTERNALDATE \"\xff\xfe\")\r\n",
      "* 1 FETCH (UID 7 MODSEQ (12345) X-GM-LABELS (\"a\" {1}\r\nb))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE)\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (\"attachment\" NIL)",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (\"ATTACHMENT\"NIL))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (attachment(\"a\")))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (attachmentx NIL))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (\"attachment\" nil))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (\"attachment\" NILS))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (\"attachment\"))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (\"a\\ttachment\" NIL))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (a\"ttachment\" NIL))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (\"x (\" \"attachment\" NIL \")\"))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (x[attachment (] NIL))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE ({10}\r\nattachment NIL))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (application a (name x) 1 2 3 4))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (application a (x name) 1 2 3 4))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (application a (name) 1 2 3 4))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (application a (name x) 1 2 3 4 (INLINE)))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (application a (name x) 1 2 3 4 () (inline)))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (application a (name x) 1 2 3 (inline) 4))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE (APPLICATION a (NAME x) 1 2 3 4 (\"attachment\" (\"inline\"))))\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE " + std::string(40, '(') + std::string(40, ')') + ")\r\n",
      "* 1 FETCH (UID 7 BODYSTRUCTURE " + std::string(120, '(') + std::string(120, ')') + ")\r\n",
      "* 1 FETCH (UID 7 BODY[HEADER]x {1}\r\na)\r\n",
      "* 1 FETCH (UID 7 BODY[HEADER",
      "* 1 FETCH (UID 7 BODY[\r\n] NIL)\r\n",
      "* 1 FETCH (UID 7 BODY[" + std::string(40, 'x') + "\n" + std::string(40, 'x') + "] NIL)\r\n",
      "* 1 FETCH (UID 7 BODY[" + std::string(40, 'x') + "] NIL)\r\n",
      "* 1 FETCH (UID 7 FLAGS (\\Se\xc3\xa9N \\X\xff $Junk))\r\n",
      "* 1 FETCH (UID 7 FLAGS (\\A \\B \\C \\D \\a \\b))\r\n",
      "* 1 FETCH (UID 7 FLAGS (\\A \\B \\C \\D) FLAGS (\\E))\r\n",
      "*  1 FETCH (UID 7)\r\n",
      "* 1 FETCH  (UID 7)\r\n",
      "* 1 FETCH(UID 7)\r\n",
      "* 1 FETCHES (UID 7)\r\n",
      "* 123456789 FETCH (UID 7)\r\n",
      "* 1234567890 FETCH (UID 7)\r\n",
      "* 4294967296 FETCH (UID 7)\r\n",
      "* +1 FETCH (UID 7)\r\n",
      "* 1 FETCH ",
      "* 1 FETCH (\"UID\" 7)\r\n",
      "* 1 FETCH (\"U\\ID\" 7)\r\n",
      "* 1 FETCH (NIL 7 UID 8)\r\n",
      "* 1 FETCH (UID 7 UID)\r\n",
      "* 1 FETCH UID 7\r\n",
      "* 1 FETCH\r\n (UID 7)\r\n",
      "* 1 fetch (uid 7 flags (\\seen))\r\n",
      "* 1 EXISTS\r\n",
      "",
  };
  for (const auto& bytes : cases) {
    const auto outcome = compare(bytes);
    EXPECT_TRUE(outcome.same) << bytes;
  }
}

// Random lists over the words the attachment rule looks for, in every form
// the grammar knows, so that the skim over a structure's bytes and the token
// reader it hands odd lists to both meet each rule at block edges and depths.
std::string random_structure(std::mt19937& random, int depth, unsigned most_items = 10, int deepest = 6) {
  // The words appear quoted, bare, in upper and lower case, and as near misses such as
  // "attachmentx" or "name*x". Others carry brackets, quotes or a literal inside them, where a
  // reader that counts parentheses without regard to strings goes astray.
  static const char* const WORDS[] = {
      "\"attachment\"", "ATTACHMENT", "\"Application\"", "application", "\"NAME\"", "name", "\"inline\"",
      "INLINE",         "NIL",        "nil",             "12",          "\"x\"",    "\"a b (c)\"",
      "\"\"",           "\"a\\\"b\"", "{3}\r\nabc",      "x[y z]",      "a\"b",     "\"attachmentx\"",
      "applicationx",   "\"name\"",   "\"application\"", "\"attachment\"", "\"name*\"", "NAME*0*", "\"name*x\""};
  std::string out = "(";
  // The count is from 0 to most_items - 1, so empty lists occur as well.
  const int items = static_cast<int>(random() % most_items);
  for (int i = 0; i < items; ++i) {
    // About one gap in eight is left out, so that neighbours touch, and about one in eight of the
    // rest is two spaces wide.
    if (i > 0) out += random() % 8 == 0 ? "" : (random() % 8 == 0 ? "  " : " ");
    // A quarter of the items are lists again until deepest is reached, which bounds the recursion.
    // The generator is passed by reference, so inner lists carry on its sequence and do not repeat
    // the outer one.
    if (depth < deepest && random() % 4 == 0) {
      out += random_structure(random, depth + 1, most_items, deepest);
    } else {
      out += WORDS[random() % std::size(WORDS)];
    }
  }
  return out + ")";
}

TEST(FetchRecordDirectly, RandomStructuresGiveTheTokenScansFacts) {
  // The seed is fixed and the numbers are reduced by modulo, not by a standard distribution, whose
  // results may differ between libraries. A failure therefore comes back with the same bytes on
  // the next run.
  std::mt19937 random(20241214);
  int direct = 0;
  for (int i = 0; i < 20000; ++i) {
    const auto bytes = dovecot_like(random_structure(random, 0));
    const auto outcome = compare(bytes);
    direct += outcome.direct ? 1 : 0;
    ASSERT_TRUE(outcome.same) << bytes;
  }
  // Most random structures hold nothing the one-pass reader leaves alone.
  EXPECT_GT(direct, 1000);
}

// Wide and deep ones: lists that span many 64-byte blocks, end anywhere in
// one, hold more lists starting with "a" than the skim notes, and nest near
// and past the depth it reads.
TEST(FetchRecordDirectly, LongStructuresGiveTheTokenScansFacts) {
  std::mt19937 random(1214);
  int direct = 0;
  for (int i = 0; i < 5000; ++i) {
    // Up to 23 items per list but at most two levels below the outermost, which makes the
    // structures wide where the test before makes them deep.
    const auto bytes = dovecot_like(random_structure(random, 0, 24, 2));
    const auto outcome = compare(bytes);
    direct += outcome.direct ? 1 : 0;
    ASSERT_TRUE(outcome.same) << bytes;
  }
  EXPECT_GT(direct, 100);
  // The nesting grows one level at a time, so both sides of the reader's depth limit are met. The
  // padding runs from 0 to 69 in steps of 3 and so shifts the opening brackets across more than
  // one whole block of 64 bytes.
  for (std::size_t depth = 28; depth <= 36; ++depth) {
    for (std::size_t pad = 0; pad < 70; pad += 3) {
      const auto bytes = dovecot_like("(" + std::string(pad, 'x') + " " + std::string(depth, '(') +
                                      "\"attachment\" NIL" + std::string(depth, ')') + ")");
      ASSERT_TRUE(compare(bytes).same) << bytes;
    }
  }
}

TEST(FetchRecordDirectly, DamagedResponsesGiveTheTokenScansRecord) {
  // Characters that mean something to the grammar, so that an edit is likely to open, close or
  // split something. The array ends in a NUL that is not part of the choice, hence the - 1 where
  // it is used.
  static const char BYTES[] = "()\"\\{}[] \r\nNILaA0+";
  std::mt19937 random(4711);
  const std::string base = dovecot_like(MIXED_WITH_PDF);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = base;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position is drawn anew for each edit from the current length, as an earlier edit may
      // have changed it. The length cannot reach zero, because at most three bytes are removed
      // from a long response.
      const std::size_t at = random() % bytes.size();
      const char c = BYTES[random() % (sizeof BYTES - 1)];
      switch (random() % 3) {
        case 0:
          bytes[at] = c;
          break;
        case 1:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          bytes.erase(at, 1);
          break;
      }
    }
    ASSERT_TRUE(compare(bytes).same) << bytes;
  }
}

// The flag set against std::set, across the point where it moves its flags
// out of place and back after clear.
TEST(FlagSetTest, ActsAsASortedSetOfDistinctTexts) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    FlagSet flags;
    std::set<std::string> expected;
    const int steps = static_cast<int>(random() % 12);
    for (int i = 0; i < steps; ++i) {
      // One or two copies of a letter from a to e: ten different texts for up to eleven inserts,
      // so repeats are frequent and a round can still pass the number of flags held in place.
      const std::string flag(1 + random() % 2, static_cast<char>('a' + random() % 5));
      if (random() % 9 == 0) {
        flags.clear();
        expected.clear();
      }
      // The return value is compared too: true for a new text, false for one already there, also
      // right after a clear.
      ASSERT_EQ(flags.insert(flag), expected.insert(flag).second);
    }
    ASSERT_TRUE(std::equal(flags.begin(), flags.end(), expected.begin(), expected.end()));
    EXPECT_EQ(flags.size(), expected.size());
    EXPECT_EQ(flags.contains("aa"), expected.count("aa") == 1);
    EXPECT_EQ(flags.count("b"), expected.count("b"));
    // Copy and move are tried at whatever size the round ended with, so flags held in place and
    // flags moved out are both covered. The moved set is compared with the first one, since copied
    // may not be relied on after the move.
    FlagSet copied = flags;
    EXPECT_EQ(copied, flags);
    FlagSet moved = std::move(copied);
    EXPECT_EQ(moved, flags);
  }
}


// "$k0000" and on: keywords whose byte order is their numbers' and that
// sort before every system flag.
std::vector<std::string> numbered_keywords(std::size_t count) {
  // Padding to four digits makes byte order equal number order: 7 becomes "$K0007" and sorts
  // before "$K0010". It holds for counts up to 10000; a fifth digit would make the unsigned
  // subtraction wrap around. "$" is a smaller byte than the backslash that starts a system flag.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string digits = std::to_string(i);
    out.push_back("$K" + std::string(4 - digits.size(), '0') + digits);
  }
  return out;
}

// The flags go in exactly as given, without quoting, so a caller can send bytes that are no valid
// text.
std::string fetch_line(const std::vector<std::string>& flags) {
  std::string line = "* 1 FETCH (UID 9 FLAGS (";
  for (std::size_t i = 0; i < flags.size(); ++i) line += (i ? " " : "") + flags[i];
  return line + "))\r\n";
}

// A server's list of flags, read by either reader and as parsed values: every
// system flag stays, of the keywords the first MAX_KEYWORDS in byte order
// whatever order they come in, duplicates in any case collapse, and a
// keyword longer than MAX_KEYWORD_BYTES as text is dropped.
TEST(FlagSetBuilder, KeepsEverySystemFlagAndTheFirstKeywordsInAnyOrder) {
  const auto keywords = numbered_keywords(1500);
  FlagSet first_keywords = {"\\seen", "\\deleted", "\\draft"};
  // The keywords are sent with a capital K and expected with a small one, as the readers fold
  // case: substr(2) cuts off "$K" and "$k" takes its place.
  for (std::size_t i = 0; i < MAX_KEYWORDS; ++i) first_keywords.insert("$k" + keywords[i].substr(2));
  auto ascending = keywords;
  ascending.insert(ascending.begin(), "\\Seen");
  // The system flags stand at the start, in the middle and at the very end of the list, so a
  // reader that stops once it has enough keywords would lose \Draft.
  ascending.insert(ascending.begin() + 700, "\\Deleted");
  ascending.push_back("\\Draft");
  const std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  // Each twice, shuffled: the builder settles its flags several times.
  auto shuffled = ascending;
  shuffled.insert(shuffled.end(), ascending.begin(), ascending.end());
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  // With the "$" this is exactly MAX_KEYWORD_BYTES long, the last length that is kept; the case
  // below adds one byte to go past it.
  const std::string longest = "$" + std::string(MAX_KEYWORD_BYTES - 1, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    FlagSet expected;
  };
  const Case cases[] = {
      {"duplicates in any case", {"\\Seen", "$Junk", "\\SEEN", "$junk"}, {"\\seen", "$junk"}},
      // Around the three flags a set holds in place: a fourth that repeats
      // one of them, and more past them with repeats.
      {"three, then one of them again", {"$c", "\\Seen", "$a", "$C"}, {"$a", "$c", "\\seen"}},
      {"past three, with duplicates", {"$d", "\\Seen", "$b", "$D", "$a", "\\seen", "$c", "$B"},
       {"$a", "$b", "$c", "$d", "\\seen"}},
      {"no flags", {}, {}},
      {"more keywords than kept, ascending", ascending, first_keywords},
      {"more keywords than kept, descending", descending, first_keywords},
      {"more keywords than kept, shuffled, each twice", shuffled, first_keywords},
      {"a keyword of the longest length, and one a byte longer",
       {longest, longest + "b", "\\Answered"},
       {"\\answered", longest}},
      {"a keyword that becomes longer than allowed as text", {"$" + std::string(400, '\xff'), "$x"}, {"$x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = fetch_line(c.flags);
    std::optional<FetchRecord> direct;
    // The one-pass reader has to answer even the longest of these lists itself; a fallback to the
    // token scan would hide a difference between the two.
    ASSERT_EQ(read_fetch_record_directly(line, nullptr, direct), DirectRead::done);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->flags, c.expected);
    std::vector<ImapToken> tokens;
    const auto scanned = fetch_record_from_tokens(line, tokens);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->flags, c.expected);
    std::vector<ImapValue> values;
    // The third way in: the same flags as values that are already parsed, with no response line
    // around them, must end in the same set.
    for (const auto& flag : c.flags) values.push_back(ImapValue::Atom{flag});
    EXPECT_EQ(collect_flags(values), c.expected);
  }
}

// A list of flags long enough for the clock to be read meets a deadline that
// has passed: both readers then give no record.
TEST(FlagSetBuilder, ALongListMeetsThePassedDeadline) {
  std::vector<std::string> flags;
  // One flag more than DEADLINE_STEP, so the builder reaches the point where it looks at the
  // clock. The flags are all different and none is dropped as a duplicate.
  for (std::size_t i = 0; i < FlagSet::Builder::DEADLINE_STEP + 1; ++i) flags.push_back("$k" + std::to_string(i));
  const std::string line = fetch_line(flags);
  for (const bool passed : {true, false}) {
    SCOPED_TRACE(passed ? "passed" : "ahead");
    // A default time point is the clock's epoch, long past, so the test need not wait for a
    // deadline to expire. The other one is an hour ahead and cannot pass while the test runs.
    const auto at = passed ? Clock::time_point{} : Clock::now() + std::chrono::hours(1);
    ParseDeadline direct_deadline{at};
    std::optional<FetchRecord> direct;
    // A passed deadline is still an answer: the reader reports done with an empty record, so a
    // caller does not start over with the slower scan. Each reader gets a ParseDeadline of its
    // own, because passed is set in the object and would carry over from the first to the second.
    ASSERT_EQ(read_fetch_record_directly(line, nullptr, direct, &direct_deadline), DirectRead::done);
    EXPECT_EQ(direct.has_value(), !passed);
    EXPECT_EQ(direct_deadline.passed, passed);
    ParseDeadline scan_deadline{at};
    std::vector<ImapToken> tokens;
    EXPECT_EQ(fetch_record_from_tokens(line, tokens, nullptr, &scan_deadline).has_value(), !passed);
    EXPECT_EQ(scan_deadline.passed, passed);
    if (!passed) {
      // With time left the list is read to its end and then held to the limit on keywords, as
      // there are no system flags in it to add to the count.
      EXPECT_EQ(direct->flags.size(), MAX_KEYWORDS);
    }
  }
}

}  // namespace
}  // namespace tw::test
