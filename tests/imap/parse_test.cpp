/*
 * Checks how raw IMAP bytes become typed values, from whole response lines down to single tokens.
 * parse_response turns a line into a tree, which the tables compare with trees built by hand.
 * Beneath it a ResponseCursor moves through the bytes: the head is read first, then scan_values
 * lists the values as tokens or parse_values builds them. Tokens hold positions and not text, so
 * they can be read only together with the bytes they came from. Other tests pin the bounds on
 * nesting, memory and response size, and that large literals share the caller's buffer.
 */
#include "imap/parse.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using V = ImapValue;
using R = ImapResponse;

// Atoms and strings are different values even with the same text: the atom NIL is read as nil,
// while the quoted "NIL" stays a string. Expected trees therefore have to name the kind.
V atom(std::string s) { return V::Atom{std::move(s)}; }
V str(std::string s) { return V::Str{std::move(s)}; }
V list(std::vector<V> items) { return V::List{std::move(items)}; }
const V nil = V::Nil{};

struct Case {
  const char* name;
  std::string bytes;
  // Empty means that the line must be refused as a whole.
  std::optional<R> expected;
};

TEST(ParseResponse, Lines) {
  // A plus sign marks a continuation only as the very first byte. Status words, kinds and data
  // names are upper-cased; tags and codes stay as received. A number makes a Num only if it fits
  // 32 bits and a kind follows; 4294967296 becomes the name of a Data instead. Broken values do
  // not refuse the line: what was read before a bad literal or a stray parenthesis is kept and the
  // rest dropped. In the literal case, {5} covers the bytes a)"(b, so the delimiters among them
  // mean nothing.
  const std::vector<Case> cases = {
      {"plus alone", "+\r\n", R::Continue{}},
      {"plus with text", "+ go ahead\r\n", R::Continue{}},
      {"plus without line end", "+", R::Continue{}},
      {"space then plus is a tag", " + OK fine\r\n", R::Tagged{"+", "OK", "", "fine"}},
      {"space then plus without status", " + more\r\n", std::nullopt},
      {"asterisk alone", "*\r\n", std::nullopt},
      {"empty line", "\r\n", std::nullopt},
      {"empty bytes", "", std::nullopt},
      {"line of spaces", "     \r\n", std::nullopt},
      {"status with code", "* OK [UIDVALIDITY 7] UIDs valid\r\n", R::Status{"OK", "UIDVALIDITY 7", "UIDs valid"}},
      {"status word upper-cased", "* ok [UIDVALIDITY 7] UIDs valid\r\n",
       R::Status{"OK", "UIDVALIDITY 7", "UIDs valid"}},
      {"tagged lower-case status", "A1 no bad things\r\n", R::Tagged{"A1", "NO", "", "bad things"}},
      {"tagged code without text", "A1 OK [READ-WRITE]\r\n", R::Tagged{"A1", "OK", "READ-WRITE", ""}},
      {"unclosed code", "* NO [no closing bracket\r\n", R::Status{"NO", "", "[no closing bracket"}},
      {"text after code trimmed", "A1 OK [x]  done\r\n", R::Tagged{"A1", "OK", "x", "done"}},
      {"code kept as received", "c3 no [trycreate] Mailbox missing\r\n",
       R::Tagged{"c3", "NO", "trycreate", "Mailbox missing"}},
      {"bye and preauth", "* BYE Too many connections\r\n", R::Status{"BYE", "", "Too many connections"}},
      {"preauth", "* PREAUTH hi\r\n", R::Status{"PREAUTH", "", "hi"}},
      {"tagged without status", "A1 FOO bar\r\n", std::nullopt},
      {"number", "* 23 EXISTS\r\n", R::Num{23, "EXISTS", {}}},
      {"number with plus, kind upper-cased", "* +23 exists\r\n", R::Num{23, "EXISTS", {}}},
      {"largest number", "* 4294967295 EXPUNGE\r\n", R::Num{4294967295u, "EXPUNGE", {}}},
      {"number past 32 bits", "* 4294967296 EXISTS\r\n", R::Data{"4294967296", {atom("EXISTS")}}},
      {"minus sign", "* -1 EXISTS\r\n", R::Data{"-1", {atom("EXISTS")}}},
      {"plus alone as second token", "* + EXISTS\r\n", R::Data{"+", {atom("EXISTS")}}},
      {"two plus signs", "* ++1 EXISTS\r\n", R::Data{"++1", {atom("EXISTS")}}},
      {"number without kind", "* 23\r\n", std::nullopt},
      {"capability", "* CAPABILITY IMAP4rev1 LITERAL+ IDLE\r\n",
       R::Data{"CAPABILITY", {atom("IMAP4rev1"), atom("LITERAL+"), atom("IDLE")}}},
      {"data name upper-cased", "* flags (\\Seen)\r\n", R::Data{"FLAGS", {list({atom("\\Seen")})}}},
      {"list", "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n",
       R::Data{"LIST", {list({atom("\\HasNoChildren")}), str("/"), str("INBOX")}}},
      {"literal with delimiters inside", std::string("* 1 FETCH (UID 7 BODY[] {5}\r\na)\"(b)\r\n"),
       R::Num{1, "FETCH", {list({atom("UID"), atom("7"), atom("BODY[]"), str("a)\"(b")})}}},
      {"non-synchronising marker", "* 1 FETCH (BODY[] {2+}\r\nhi)\r\n",
       R::Num{1, "FETCH", {list({atom("BODY[]"), str("hi")})}}},
      {"empty literal", "* 1 FETCH (BODY[] {0}\r\n)\r\n", R::Num{1, "FETCH", {list({atom("BODY[]"), str("")})}}},
      {"bracketed atom with spaces", "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM)] NIL)\r\n",
       R::Num{1, "FETCH", {list({atom("BODY[HEADER.FIELDS (SUBJECT FROM)]"), nil})}}},
      {"quoted escapes", "* X \"a\\\"b\\\\c\"\r\n", R::Data{"X", {str("a\"b\\c")}}},
      {"backslash before an ordinary byte", "* X \"a\\b\"\r\n", R::Data{"X", {str("ab")}}},
      {"unterminated quoted string", "* X \"abc\r\n", R::Data{"X", {str("abc\r\n")}}},
      {"backslash as the last byte", "* X \"ab\\", R::Data{"X", {str("ab")}}},
      {"nil in any case", "* X NIL nil Nil NILS \"NIL\"\r\n",
       R::Data{"X", {nil, nil, nil, atom("NILS"), str("NIL")}}},
      {"stray closing parenthesis", "* X a b ) c d\r\n", R::Data{"X", {atom("a"), atom("b")}}},
      {"literal shorter than announced", "* 1 FETCH (A {10}\r\nabc)\r\n", R::Num{1, "FETCH", {list({atom("A")})}}},
      {"literal marker without line end", "* 1 FETCH (A {3}", R::Num{1, "FETCH", {list({atom("A")})}}},
      {"bad literal marker", "* 1 FETCH (A {1a}\r\nx)\r\n", R::Num{1, "FETCH", {list({atom("A")})}}},
      {"atom with quote and brace inside", "* X a\"b{c\r\n", R::Data{"X", {atom("a\"b{c")}}},
      {"invalid UTF-8 in an atom", "* X a\xC3(\r\n", R::Data{"X", {atom("a\xEF\xBF\xBD"), list({})}}},
      {"string bytes kept raw", "* X \"\xC3\"\r\n", R::Data{"X", {str("\xC3")}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_response(c.bytes), c.expected) << c.name;
  }
}

TEST(ParseResponse, NestingStopsAtTheLimit) {
  // One list more than the limit allows. Parsing gives up at the 101st parenthesis and does not
  // resume behind it, so "after" is lost as well.
  const std::string deep = "* X " + std::string(101, '(') + "a" + std::string(101, ')') + " after\r\n";
  auto parsed = parse_response(deep);
  ASSERT_TRUE(parsed && parsed->data());
  const auto* vals = &parsed->data()->vals;
  int depth = 0;
  // Goes down while a level holds one list and nothing else. Finding "after" next to the outermost
  // list would stop the walk at depth 0.
  while (vals->size() == 1 && (*vals)[0].list()) {
    vals = (*vals)[0].list();
    ++depth;
  }
  EXPECT_EQ(depth, 100);
  // The deepest list is kept but empty, because the next parenthesis already ended the parse.
  EXPECT_TRUE(vals->empty());

  // Exactly 100 levels still fit, so the lists close normally and the atom behind them is read as
  // a second value.
  const std::string limit = "* X " + std::string(100, '(') + "a" + std::string(100, ')') + " after\r\n";
  parsed = parse_response(limit);
  ASSERT_TRUE(parsed && parsed->data());
  EXPECT_EQ(parsed->data()->vals.size(), 2u);
  EXPECT_EQ(parsed->data()->vals[1], atom("after"));
}

TEST(ParseResponse, HugeNestingDoesNotExhaustTheStack) {
  // About a million open parentheses. Recursion that followed every one of them would use up the
  // stack, so the depth limit has to act first; the line still parses.
  const std::string hostile = "* X " + std::string(1 << 20, '(');
  auto parsed = parse_response(hostile);
  ASSERT_TRUE(parsed);
}

TEST(ParseValues, CursorAfterALevel) {
  ResponseCursor cursor{"a (b c) d) e"};
  EXPECT_EQ(parse_values(cursor), (std::vector<V>{atom("a"), list({atom("b"), atom("c")}), atom("d")}));
  // The parenthesis at offset 9 closes no list opened here, so it ends the level and is consumed.
  // The cursor stands right behind it at 10, with " e" unread.
  EXPECT_EQ(cursor.pos, 10u);
  EXPECT_EQ(cursor.depth, 0u);

  // The depth the cursor starts at counts towards the nesting limit.
  cursor = ResponseCursor{"(x (y) z) w"};
  // One level is left. The outer list uses it up, and (y) would go past the limit, so the values
  // end after x.
  cursor.depth = MAX_LIST_DEPTH - 1;
  EXPECT_EQ(parse_values(cursor), std::vector<V>{list({atom("x")})});
  // Giving up moves the cursor to the end, so z and w cannot be read by mistake as values of an
  // outer level. The depth returns to what the caller had set.
  EXPECT_EQ(cursor.pos, cursor.bytes.size());
  EXPECT_EQ(cursor.depth, MAX_LIST_DEPTH - 1);
}

TEST(ParseResponse, ALimitStopsAtWhatTheValuesTakeAndChangesNothingBelowIt) {
  std::string numbers = "* SEARCH";
  // A thousand numbers of six digits, for a line that holds many small values.
  for (int n = 100000; n < 101000; ++n) numbers += " " + std::to_string(n);
  const std::string big(SLICE_MIN_BYTES, 'b');
  const std::string cases[] = {
      numbers + "\r\n",
      "* 1 FETCH (UID 7 FLAGS (\\Seen $a-rather-long-keyword-of-its-own) BODYSTRUCTURE ((\"text\" \"plain\" NIL) "
      "\"mixed\") BODY[HEADER] {40}\r\n" + std::string(40, 'h') + " INTERNALDATE \"1-Jan-2020 \\\"x\\\"\")\r\n",
      "* LIST () \"/\" \xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2\xf1\xf0\r\n",
      "* OK [UIDVALIDITY 7] " + std::string(200, 't') + "\r\n",
      "c7 NO [" + std::string(100, 'c') + "] " + std::string(100, 't') + "\r\n",
      "* 1 FETCH (BODY[] {" + std::to_string(big.size()) + "}\r\n" + big + ")\r\n",
      "* " + std::string(300, 'n') + " " + std::string(300, 'm') + "\r\n",
      // Shorter than its bytes once unescaped: it fits in place.
      "* X (\"a\\\"b\\\"c\\\"d\\\"e\\\"f\\\"g\\\"h\")\r\n",
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.substr(0, 60));
    const auto buffer = std::make_shared<const std::string>(bytes);
    // Without a bound the limit merely measures: held tells afterwards how much the values took,
    // and the two runs below use that figure.
    ParseLimit unbounded;
    const auto whole = parse_response(buffer, unbounded);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(unbounded.over);
    EXPECT_EQ(*whole, *parse_response(buffer));
    // A large literal is a slice of the buffer, which its holder counts.
    if (bytes.find(big) != std::string::npos) {
      // Less held than the literal is long shows that its bytes were not copied.
      EXPECT_LT(unbounded.held, big.size());
    }

    // The bound is inclusive: exactly what the values take is enough, and the result and the count
    // stay the same.
    ParseLimit exact{unbounded.held};
    const auto within = parse_response(buffer, exact);
    ASSERT_TRUE(within);
    EXPECT_EQ(*within, *whole);
    EXPECT_FALSE(exact.over);
    EXPECT_EQ(exact.held, unbounded.held);

    // With nothing held there is no smaller bound to try, and taking one from zero would not make
    // one.
    if (unbounded.held == 0) continue;
    // One less than needed has to refuse the whole response, not shorten it. over is what tells
    // this refusal from that of a malformed line.
    ParseLimit short_of{unbounded.held - 1};
    EXPECT_FALSE(parse_response(buffer, short_of));
    EXPECT_TRUE(short_of.over);
  }

}

// A line of a million values under a limit far below them: the scan's token
// array stops where the values would pass the bound and is not written one
// token past it. Each parse runs on a thread of its own, whose token array
// starts empty (a thread reuses its array, which an earlier parse may have
// left larger than the bound), with the bound below the array's first
// reservation (a token per eight bytes) or equal to it.
TEST(ParseResponse, ALimitStopsTheScanOfAnEndlessLineFromAnEmptyTokenArray) {
  std::string atoms = "* SEARCH";
  const std::size_t values_start = atoms.size();
  for (int i = 0; i < 1000000; ++i) atoms += " 1";
  atoms += "\r\n";
  const auto bytes = std::make_shared<const std::string>(atoms);
  // The values take 2,000,002 bytes, a million times " 1" and the line end, so an eighth of that
  // is 250,000 tokens.
  const std::size_t first_reservation = (atoms.size() - values_start) / 8;
  // The first bound is far below the reservation, the second allows exactly as many values as it
  // has room for. A million values pass both.
  for (const std::size_t most : {std::size_t{4096}, first_reservation * sizeof(ImapValue)}) {
    SCOPED_TRACE(most);
    ParseLimit limit{most};
    std::optional<ImapResponse> parsed;
    // Joined at once, so the references to limit and parsed stay valid and the checks below read
    // finished results.
    std::thread([&] { parsed = parse_response(bytes, limit); }).join();
    EXPECT_FALSE(parsed);
    EXPECT_TRUE(limit.over);
  }
}

TEST(ParseResponse, LargeLiteralsShareTheResponseBuffer) {
  // Exactly the threshold, so this also pins that a literal of SLICE_MIN_BYTES is already shared.
  const std::string big(SLICE_MIN_BYTES, 'b');
  auto buffer = std::make_shared<const std::string>("* 1 FETCH (BODY[] {" + std::to_string(big.size()) +
                                                          "}\r\n" + big + " BODY[1] {3}\r\nabc)\r\n");
  // The shared pointer lets values keep part of the buffer. Given a bare string_view, the parser
  // has no owner to hold on to, yet the result must compare equal.
  auto shared = parse_response(buffer);
  auto copied = parse_response(std::string_view(*buffer));
  ASSERT_TRUE(shared && copied);
  EXPECT_EQ(*shared, *copied);
  // The list holds BODY[], the large literal, BODY[1] and abc, so the strings are at 1 and 3.
  const auto& items = *shared->num()->vals[0].list();
  const auto large = items[1].str()->view();
  EXPECT_EQ(large, big);
  // An address inside the buffer proves a slice; equal contents alone would also be true of a
  // copy.
  EXPECT_GE(large.data(), buffer->data());
  EXPECT_LT(large.data(), buffer->data() + buffer->size());
  // Small strings are copied, and the value outlives the caller's handle.
  const auto small = items[3].str()->view();
  EXPECT_TRUE(small.data() < buffer->data() || small.data() >= buffer->data() + buffer->size());
  // The copied value must own a share of the buffer. All other handles are dropped before it is
  // read again, so a value that merely pointed into the buffer would now refer to freed memory.
  ImapValue kept = items[1];
  shared.reset();
  copied.reset();
  buffer.reset();
  EXPECT_EQ(kept.str()->view(), big);
}

// Sizes are not stored with the scanned values but found again from the
// bytes; the values read back must be the ones the bytes hold, whatever
// follows them and wherever they fall against the scanner's eight-byte steps.
TEST(ParseResponse, ValueEndsFoundAgainFromTheBytes) {
  // A parenthesis ends an atom without a space, but inside square brackets spaces and parentheses
  // belong to it, if need be up to the line end. In the word step case, seven letters and the
  // backslash fill the first eight bytes of the string, and the escaped quote is the first byte of
  // the next eight; losing track there would end the string too early. A literal may also be
  // announced before a bare line feed.
  const std::vector<Case> cases = {
      {"atoms against parentheses", "* X (a)(bc(d)e)f\r\n",
       R::Data{"X", {list({atom("a")}), list({atom("bc"), list({atom("d")}), atom("e")}), atom("f")}}},
      {"atom with brackets next to a list", "* X (BODY[1.2](x)[y z]w)\r\n",
       R::Data{"X", {list({atom("BODY[1.2]"), list({atom("x")}), atom("[y z]w")})}}},
      {"bracket left open to the line end", "* X a[b (c) d\r\n", R::Data{"X", {atom("a[b (c) d")}}},
      {"closing bracket outside brackets", "* X a]b c\r\n", R::Data{"X", {atom("a]b"), atom("c")}}},
      {"NIL next to parentheses", "* X (NIL)(nil NIL)NIL\r\n",
       R::Data{"X", {list({nil}), list({nil, nil}), nil}}},
      {"NIL-like atoms", "* X NI NILL NIL[] \"NIL\"\r\n",
       R::Data{"X", {atom("NI"), atom("NILL"), atom("NIL[]"), str("NIL")}}},
      {"escaped backslash at the end of a string", "* X \"ab\\\\\" c\r\n", R::Data{"X", {str("ab\\"), atom("c")}}},
      {"escaped quote at the end of a string", "* X (\"ab\\\"\")\r\n", R::Data{"X", {list({str("ab\"")})}}},
      {"escape split from its byte by a word step", "* X \"abcdefg\\\"hijklm\"\r\n",
       R::Data{"X", {str("abcdefg\"hijklm")}}},
      {"empty strings", "* X \"\" (\"\")\"\"\r\n", R::Data{"X", {str(""), list({str("")}), str("")}}},
      {"literals of no bytes", "* 1 FETCH ({0}\r\n {0}\r\n)\r\n", R::Num{1, "FETCH", {list({str(""), str("")})}}},
      {"literal of no bytes at the very end", "* X {0}\r\n", R::Data{"X", {str("")}}},
      {"literal followed at once by a value", "* X {2}\r\nab(c){1+}\nd\"e\"\r\n",
       R::Data{"X", {str("ab"), list({atom("c")}), str("d"), str("e")}}},
      {"literal marker with a brace before it", "* X a{b {3}\r\nxyz\r\n",
       R::Data{"X", {atom("a{b"), str("xyz")}}},
      {"empty and nested lists", "* X () (()) ((a) () (b (c ()))) d\r\n",
       R::Data{"X", {list({}), list({list({})}),
                     list({list({atom("a")}), list({}), list({atom("b"), list({atom("c"), list({})})})}),
                     atom("d")}}},
      {"lists left open", "* X (a (b\r\n", R::Data{"X", {list({atom("a"), list({atom("b")})})}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_response(c.bytes), c.expected) << c.name;
  }
  // Every length of atom and string against every kind of end.
  for (std::size_t length = 1; length <= 20; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    for (const char* end : {"", ")", " x", "\r\n", "(y)"}) {
      const std::string tail(end);
      // A space or an opening parenthesis brings one more value. The other ends add none: a lone
      // closing parenthesis finishes the values and the line end is not part of an atom.
      const std::vector<V> after = tail == " x" ? std::vector<V>{atom("x")}
                                   : tail == "(y)" ? std::vector<V>{list({atom("y")})}
                                                   : std::vector<V>{};
      auto expected = std::vector<V>{atom(text)};
      expected.insert(expected.end(), after.begin(), after.end());
      EXPECT_EQ(parse_response("* X " + text + tail), (R::Data{"X", expected})) << text << tail;
      auto quoted = std::vector<V>{str(text)};
      quoted.insert(quoted.end(), after.begin(), after.end());
      EXPECT_EQ(parse_response("* X \"" + text + "\"" + tail), (R::Data{"X", quoted})) << text << tail;
    }
    EXPECT_EQ(parse_response("* X \"" + text), (R::Data{"X", {str(text)}})) << "unterminated " << text;
    // The added escape moves along with the length, so its backslash and quote are split by a step
    // boundary for some lengths.
    EXPECT_EQ(parse_response("* X \"" + text + "\\\"\""), (R::Data{"X", {str(text + "\"")}})) << text;
  }
}

// The scanned values read without building them: list item counts and the
// FETCH record agree with the built tree.
TEST(ScanValues, ListsCountedByWalkingTheirItems) {
  const std::string bytes = "* 1 FETCH (UID 7 FLAGS () X ((a) () (b (c)) d) BODY[] {0}\r\n)\r\n";
  ResponseCursor cursor{bytes};
  // Returns the number and leaves the cursor at the values, where scan_values has to start.
  ASSERT_EQ(read_num_head(cursor, "FETCH"), 1u);
  std::vector<ImapToken> tokens;
  ASSERT_EQ(scan_values(cursor, tokens), 1u);
  EXPECT_EQ(cursor.pos, bytes.size());
  // Pairs of token index and number of direct items. Tokens are in reading order, a list before
  // its contents, so the list at 6 holds (a), (), (b (c)) and d, which is 4, although seven more
  // tokens lie in between before it ends at 14.
  const std::vector<std::pair<std::uint32_t, std::size_t>> lists = {{0, 8}, {4, 0}, {6, 4}, {7, 1}, {9, 0},
                                                                    {10, 2}, {12, 1}};
  for (const auto& [index, count] : lists) {
    ASSERT_EQ(tokens[index].kind(), ImapToken::list) << index;
    EXPECT_EQ(list_item_count(tokens.data(), index), count) << index;
  }
  EXPECT_EQ(tokens.size(), 17u);
  EXPECT_EQ(token_bytes(bytes, tokens[15]), "BODY[]");
  EXPECT_EQ(tokens[16].kind(), ImapToken::literal);
  EXPECT_EQ(token_bytes(bytes, tokens[16]), "");

  // A kept array is appended to and reused; a fresh one is sized from the
  // response, without a second block for a typical one.
  const std::size_t kept = tokens.capacity();
  tokens.clear();
  cursor = ResponseCursor{bytes};
  read_num_head(cursor, "FETCH");
  scan_values(cursor, tokens);
  EXPECT_EQ(tokens.capacity(), kept);
  // Denser than expected: the array grows, keeping every value.
  std::string many = "* X";
  // Each pair of rounds adds " (b)" and " a", so 3000 top-level values make 1500 times 3, or 4500
  // tokens.
  for (int i = 0; i < 3000; ++i) many += i % 2 ? " a" : " (b)";
  cursor = ResponseCursor{many};
  // The asterisk and the name X are read off by hand, because scan_values expects to begin at the
  // values.
  next_token(cursor);
  next_token(cursor);
  std::vector<ImapToken> grown;
  EXPECT_EQ(scan_values(cursor, grown), 3000u);
  EXPECT_EQ(grown.size(), 4500u);
  EXPECT_EQ(token_bytes(many, grown.back()), "a");
  EXPECT_EQ(grown.back().start(), many.size() - 1);
  // The last pair starts at 1499 times 3, or 4497: the list, its b, and the closing a at 4499.
  // Counting must stop at the end of the list and leave out that a.
  EXPECT_EQ(list_item_count(grown.data(), 4497), 1u);
}

// A response as large as offsets reach is scanned, values at its very end
// included; one byte more is refused without being read. The bytes are a
// mapping of zero pages, so only what is written takes memory.
TEST(ScanValues, ResponsesUpToTheOffsetLimit) {
  for (const std::size_t size : {MAX_SCANNED_BYTES, MAX_SCANNED_BYTES + 1}) {
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* data = static_cast<char*>(map);
    const std::string tail = " UID 42)\r\n";
    std::string head = "* 1 FETCH (BODY[] {";
    const std::size_t fixed = head.size() + std::string("}\r\n").size() + tail.size();
    std::size_t literal = size - fixed;
    // The marker's digits take room of their own.
    while (literal + std::to_string(literal).size() + fixed > size) --literal;
    head += std::to_string(literal) + "}\r\n";
    // The loop needs an exact fit. With 100 bytes to share it would stop at 98 plus two digits;
    // 102 could not be filled, since 99 leaves one byte over and 100 needs 103. This check catches
    // such a size if the limit is ever changed.
    ASSERT_EQ(head.size() + literal + tail.size(), size);
    std::memcpy(data, head.data(), head.size());
    std::memcpy(data + size - tail.size(), tail.data(), tail.size());
    const std::string_view bytes(data, size);
    ResponseCursor cursor{bytes};
    std::vector<ImapToken> tokens;
    if (size == MAX_SCANNED_BYTES) {
      ASSERT_TRUE(read_num_head(cursor, "FETCH"));
      ASSERT_EQ(scan_values(cursor, tokens), 1u);
      // The outer list, BODY[], its literal, UID and 42. The literal's zero bytes are skipped by
      // length and add no tokens.
      ASSERT_EQ(tokens.size(), 5u);
      EXPECT_EQ(token_bytes(bytes, tokens[2]).size(), literal);
      EXPECT_EQ(tokens[3].kind(), ImapToken::atom);
      EXPECT_EQ(token_bytes(bytes, tokens[3]), "UID");
      EXPECT_EQ(token_bytes(bytes, tokens[4]), "42");
      // The value 42, the parenthesis and the line end are the last five bytes, so this offset is
      // close to the largest that a token has to hold.
      EXPECT_EQ(tokens[4].start(), size - 5);
    } else {
      EXPECT_FALSE(read_num_head(cursor, "FETCH"));
      // The head was refused, so the cursor is set by hand to the opening parenthesis of the list,
      // to show that scan_values refuses the size by itself.
      cursor.pos = 10;
      EXPECT_EQ(scan_values(cursor, tokens), 0u);
      EXPECT_TRUE(tokens.empty());
      // The cursor goes to the end although nothing was read, so a caller that continues from it
      // finds no more input.
      EXPECT_EQ(cursor.pos, size);
      EXPECT_FALSE(parse_response(bytes));
    }
    munmap(map, size);
  }
}

TEST(LiteralLengthAtEnd, Markers) {
  // The marker must be the last thing in the bytes, followed by at most one line end, with or
  // without its carriage return. Up to ten digits are taken, so lengths past 32 bits are reported
  // in full, while an eleventh digit makes the marker invalid.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"* 1 FETCH (BODY[] {12}\r\n", 12},
      {"{12+}\n", 12},
      {"{12}", 12},
      {"{0}\r\n", 0},
      {"{4294967296}\r\n", 4294967296ULL},
      {"{9999999999}\r\n", 9999999999ULL},
      {"{}\r\n", std::nullopt},
      {"{+}\r\n", std::nullopt},
      {"{1a}\r\n", std::nullopt},
      {"{12345678901}\r\n", std::nullopt},
      {"{12} x\r\n", std::nullopt},
      {"12}\r\n", std::nullopt},
      {"}", std::nullopt},
      {"{-1}\r\n", std::nullopt},
      {"{12}\r\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(literal_length_at_end(bytes), expected) << bytes;
  }
}

TEST(DebugForm, Forms) {
  EXPECT_EQ(debug_form(R::Continue{}), "Continue");
  EXPECT_EQ(debug_form(R::Num{1, "EXISTS", {}}), "Num { n: 1, kind: \"EXISTS\", vals: [] }");
  // Strings are shown as byte values, 104 and 105 for h and i, since they may hold bytes that are
  // no valid text. Atoms are shown as quoted text.
  EXPECT_EQ(debug_form(str("hi")), "Str([104, 105])");
  EXPECT_EQ(debug_form(R::Data{"CAPABILITY", {atom("IDLE")}}), "Data { name: \"CAPABILITY\", vals: [Atom(\"IDLE\")] }");
  EXPECT_EQ(debug_form(R::Tagged{"a\"1", "OK", "c\\d", "t\t\r\n"}),
            "Tagged { tag: \"a\\\"1\", status: \"OK\", code: \"c\\\\d\", text: \"t\\t\\r\\n\" }");
  // The explicit length of 4 keeps the zero byte and what follows it; built from the bare literal,
  // the string would end after x.
  EXPECT_EQ(debug_form(R::Status{"BYE", "", std::string("x\0\x1b\x7f", 4)}),
            "Status { status: \"BYE\", code: \"\", text: \"x\\0\\u{1b}\\u{7f}\" }");
  EXPECT_EQ(debug_form(R::Data{"X", {nil, list({atom("Grüße"), str("")}), list({})}}),
            "Data { name: \"X\", vals: [Nil, List([Atom(\"Grüße\"), Str([])]), List([])] }");
  // Characters that can hide or reorder text are escaped.
  EXPECT_EQ(debug_form(atom("a\u202Eb\u0085")), "Atom(\"a\\u{202e}b\\u{85}\")");
}

}  // namespace
}  // namespace tw
