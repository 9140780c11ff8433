/*
 * Fixes the JSON forms of the message records in both directions. Most cases pair an input with an
 * expectation: either the record written back as JSON, or an exclamation mark followed by the
 * error. Records are read from text (text_form) or from an IPC payload (ipc_form), and the two
 * differ in a few error texts and in the order in which keys are checked. Reading accepts an
 * object or an array of values in field order, while writing produces the object form with absent
 * optionals left out. Comparisons are made on the written text, so key order in the expectations
 * matters.
 */
#include "forms_access.hpp"

namespace tw {
namespace {

using testing::FormCase;

// A summary with every key, and one without the three optional keys.
#define FULL_SUMMARY                                                                                            \
  R"({"accountId":"a1","folder":"INBOX","uid":7,"messageId":"<m@x>","inReplyTo":"<p@x>","references":["<p@x>"],)" \
  R"("subject":"Hi","from":{"name":"Bo","address":"bo@x"},"to":[{"address":"me@x"}],"cc":[],"date":"2024-05-01T10:00:00.000Z",)" \
  R"("seen":true,"flagged":false,"answered":true,"draft":false,"hasAttachments":true,"size":1234})"
// These are macros so that the compiler can join them with neighbouring string literals. Keys
// stand in the order in which the writer emits them, and the text must match a summary with just
// accountId, folder and uid set, as two tests compare it with exactly that.
#define BARE_SUMMARY                                                                                  \
  R"({"accountId":"a1","folder":"INBOX","uid":7,"references":[],"subject":"","to":[],"cc":[],"date":"",)" \
  R"("seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":0})"
// Starts with a comma and closes an object, so it fits only after the messages array that the
// cache helper below opens. The total of 9 beside a single message shows that total is stored and
// not counted.
#define CACHE_TAIL R"(,"total":9,"hasMore":false})"

TEST(MessageForms, SummaryWrittenWithoutAbsentOptionals) {
  MessageSummary summary;
  summary.accountId = "a1";
  summary.folder = "INBOX";
  summary.uid = 7;
  // messageId, inReplyTo and from are unset and leave no key behind, not even a null. The other
  // fields are written although they are empty, zero or false.
  EXPECT_EQ(testing::written(summary), BARE_SUMMARY);
  // An empty name is still a name and is written as "". With nullopt, as below, the key
  // disappears.
  summary.from = Address{std::string(), "x@y"};
  EXPECT_NE(testing::written(summary).find(R"("from":{"name":"","address":"x@y"})"), std::string::npos);
  summary.from = Address{std::nullopt, "x@y"};
  EXPECT_NE(testing::written(summary).find(R"("from":{"address":"x@y"})"), std::string::npos);
}

TEST(MessageForms, ReadingSummariesInFolderCache) {
  // Wraps one summary in an otherwise fixed cache, so the cases exercise MessageSummary as a
  // nested record and need to spell out nothing else.
  const auto cache = [](std::string_view summary) {
    return std::string(R"({"uidValidity":1,"highestUid":7,"messages":[)") + std::string(summary) + "]" CACHE_TAIL;
  };
  const std::string bare_cache = cache(BARE_SUMMARY);
  struct Case {
    std::string summary;
    std::string expected;  // the summary written back, or "!" and the error
  };
  // A null in an optional place reads like a missing key, so those cases come back as
  // BARE_SUMMARY. An array that is too short names the length it reached, 16, while a surplus
  // value is trailing characters. Inputs such as {"uid":-1} lack nearly every required key, yet
  // report the value, because missing keys are found only once the object ends. The limits are
  // tested from both sides: 4294967295 is the largest uid and 18446744073709551615 the largest
  // size, and one more fails as an invalid value for the first but an invalid type for the second.
  const Case cases[] = {
      {FULL_SUMMARY, FULL_SUMMARY},
      {BARE_SUMMARY, BARE_SUMMARY},
      {R"({"accountId":"a1","folder":"INBOX","uid":7,"messageId":null,"inReplyTo":null,"references":[],"subject":"",)"
       R"("from":null,"to":[],"cc":[],"date":"","seen":false,"flagged":false,"answered":false,"draft":false,)"
       R"("hasAttachments":false,"size":0})",
       BARE_SUMMARY},
      // Array form: exactly 17 values, nulls in the optional places 4, 5 and 8.
      {R"(["a1","INBOX",7,null,null,[],"",null,[],[],"",false,false,false,false,false,0])", BARE_SUMMARY},
      {R"(["a1","INBOX",7,null,null,[],"",null,[],[],"",false,false,false,false,false])",
       "!invalid length 16, expected struct MessageSummary with 17 elements"},
      {R"(["a1","INBOX",7,null,null,[],"",null,[],[],"",false,false,false,false,false,0,1])",
       "!trailing characters"},
      {R"(["a1","INBOX",7,null,null,[],"",["Bo","bo@x"],[[null,"me@x"]],[],"",false,false,false,false,false,0])",
       R"({"accountId":"a1","folder":"INBOX","uid":7,"references":[],"subject":"","from":{"name":"Bo","address":"bo@x"},)"
       R"("to":[{"address":"me@x"}],"cc":[],"date":"","seen":false,"flagged":false,"answered":false,"draft":false,)"
       R"("hasAttachments":false,"size":0})"},
      {R"(["a1","INBOX",7,null,null,[],"",["bo@x"],[],[],"",false,false,false,false,false,0])",
       "!invalid length 1, expected struct Address with 2 elements"},
      {R"(["a1","INBOX",7,null,null,[],"","bo@x",[],[],"",false,false,false,false,false,0])",
       "!invalid type: string \"bo@x\", expected struct Address"},
      // Required keys: only messageId, inReplyTo and from may be missing.
      {R"({"accountId":"a1","folder":"INBOX","uid":7,"references":[],"subject":"","to":[],"cc":[],"date":"",)"
       R"("seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachments":false})",
       "!missing field `size`"},
      {R"({"accountId":"a1","folder":"INBOX","uid":7,"references":[],"subject":"","to":[],"cc":[],"date":"",)"
       R"("seen":false,"flagged":false,"answered":false,"hasAttachments":false,"size":0})",
       "!missing field `draft`"},
      {R"({"accountId":"a1","folder":"INBOX","uid":7,"subject":"","to":[],"cc":[],"date":"",)"
       R"("seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":0})",
       "!missing field `references`"},
      {R"({"accountId":"a1","folder":"INBOX","uid":4294967295,"references":[],"subject":"","to":[],"cc":[],"date":"x",)"
       R"("seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":18446744073709551615})",
       R"({"accountId":"a1","folder":"INBOX","uid":4294967295,"references":[],"subject":"","to":[],"cc":[],"date":"x",)"
       R"("seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":18446744073709551615})"},
      {R"({"uid":4294967296})", "!invalid value: integer `4294967296`, expected u32"},
      {R"({"uid":-1})", "!invalid value: integer `-1`, expected u32"},
      {R"({"uid":5.0})", "!invalid type: floating point `5.0`, expected u32"},
      {R"({"uid":-0})", "!invalid type: floating point `-0.0`, expected u32"},
      {R"({"size":18446744073709551616})", "!invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"from":"bo@x"})", "!invalid type: string \"bo@x\", expected struct Address"},
      {R"({"from":{"name":"Bo"}})", "!missing field `address`"},
      {R"({"to":null})", "!invalid type: null, expected a sequence"},
      // A bad value is reported before a missing key.
      {R"({"accountId":"a1","seen":"yes"})", "!invalid type: string \"yes\", expected a boolean"},
      // Keys in the writer's order are taken by their bytes: one written
      // with an escape, or one that only begins with the expected key, is
      // still read as the key it is.
      {R"({"accountId":"a1","folder":"INBOX","\u0075id":7,"references":[],"subject":"","to":[],"cc":[],"date":"",)"
       R"("seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":0})",
       BARE_SUMMARY},
      {R"({"accountId":"a1","folder":"INBOX","uidx":8,"uid":7,"references":[],"subject":"","to":[],"cc":[],"date":"",)"
       R"("seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":0})",
       BARE_SUMMARY},
      {R"({"accountId":"a1","folder":"INBOX","uid":7,"uid":7})", "!duplicate field `uid`"},
      // Lists around the length read before the list is allocated.
      {R"({"accountId":"a1","folder":"INBOX","uid":7,"references":["<1>","<2>","<3>","<4>","<5>"],"subject":"",)"
       R"("to":[{"address":"a"},{"address":"b"},{"address":"c"},{"address":"d"}],)"
       R"("cc":[{"address":"a"},{"address":"b"},{"address":"c"},{"address":"d"},{"address":"e"},{"address":"f"},)"
       R"({"address":"g"},{"address":"h"},{"address":"i"}],"date":"",)"
       R"("seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":0})",
       R"({"accountId":"a1","folder":"INBOX","uid":7,"references":["<1>","<2>","<3>","<4>","<5>"],"subject":"",)"
       R"("to":[{"address":"a"},{"address":"b"},{"address":"c"},{"address":"d"}],)"
       R"("cc":[{"address":"a"},{"address":"b"},{"address":"c"},{"address":"d"},{"address":"e"},{"address":"f"},)"
       R"({"address":"g"},{"address":"h"},{"address":"i"}],"date":"",)"
       R"("seen":false,"flagged":false,"answered":false,"draft":false,"hasAttachments":false,"size":0})"},
      {R"({"to":[{"address":"a"},{"address":"b"},1]})", "!invalid type: integer `1`, expected struct Address"},
      {R"({"references":["a","b","c","d","e",]})", "!trailing comma"},
      {R"({"references":["a","b","c","d"})", "!expected `,` or `]`"},
  };
  // An error is expected as it stands, but a success yields the whole cache written back, so the
  // expected summary has to go through the same wrapper as the input.
  for (const auto& c : cases) {
    const std::string got = testing::text_form<FolderCache>(cache(c.summary));
    if (c.expected.starts_with("!")) {
      testing::check_one(c.summary, got, c.expected);
    } else {
      testing::check_one(c.summary, got, cache(c.expected));
    }
  }
}

TEST(MessageForms, FolderCacheKeysAllRequired) {
  // The array form gives the order of the fields: uidValidity, highestUid, messages, total,
  // hasMore. The five cases after the short array drop one key in turn, and each must name that
  // key, so no field falls back to a default. A repeated key is refused even when it carries the
  // same value, as total does here. Text cut off inside a key is an unfinished string, and text
  // cut off just after its closing quote an unfinished object.
  testing::check_cases(
      "folder cache", testing::text_form<FolderCache>,
      {
          {R"({"uidValidity":1,"highestUid":2,"messages":[],"total":3,"hasMore":true})",
           R"({"uidValidity":1,"highestUid":2,"messages":[],"total":3,"hasMore":true})"},
          {R"([1,2,[],3,true])", R"({"uidValidity":1,"highestUid":2,"messages":[],"total":3,"hasMore":true})"},
          {R"([1,2,[],3])", "!invalid length 4, expected struct FolderCache with 5 elements"},
          {R"({"highestUid":2,"messages":[],"total":3,"hasMore":true})", "!missing field `uidValidity`"},
          {R"({"uidValidity":1,"messages":[],"total":3,"hasMore":true})", "!missing field `highestUid`"},
          {R"({"uidValidity":1,"highestUid":2,"total":3,"hasMore":true})", "!missing field `messages`"},
          {R"({"uidValidity":1,"highestUid":2,"messages":[],"hasMore":true})", "!missing field `total`"},
          {R"({"uidValidity":1,"highestUid":2,"messages":[],"total":3})", "!missing field `hasMore`"},
          {R"({"uidValidity":1,"highestUid":2,"messages":[],"total":3,"hasMore":true}{})", "!trailing characters"},
          {R"({"uidValidity":1,"highestUid":2,"messages":[],"total":3,"hasMore":true,"total":3})",
           "!duplicate field `total`"},
          // The text ends in or right after the expected key.
          {R"({"uidValidity":1,"highestUid)", "!EOF while parsing a string"},
          {R"({"uidValidity":1,"highestUid")", "!EOF while parsing an object"},
          {"\xEF\xBB\xBF{}", "!*"},
          {"", "!EOF while parsing a value"},
          {"  \n", "!EOF while parsing a value"},
          {"true", "!invalid type: boolean `true`, expected struct FolderCache"},
      });
}

TEST(MessageForms, MessageRefFromTextAndIpc) {
  // The expected form for several inputs. The extra subject key is ignored on reading and so does
  // not come back, and the uid is the largest u32.
  const std::string ref = R"({"accountId":"a1","folder":"INBOX","uid":4294967295})";
  // The text reader meets a fourth value where the array should close, and calls it trailing
  // characters.
  testing::check_cases("ref text", testing::text_form<MessageRef>,
                       {
                           {R"({"accountId":"a1","folder":"INBOX","uid":4294967295,"subject":"x"})", ref},
                           {R"(["a1","INBOX",4294967295])", ref},
                           {R"(["a1","INBOX",4294967295,1])", "!trailing characters"},
                           {R"(["a1","INBOX"])", "!invalid length 2, expected struct MessageRef with 3 elements"},
                       });
  // The same surplus value has another error text here, because the finished tree already knows
  // that its array has 4 items. Members are visited in key order, not in the order sent, which
  // decides the error reported when several values are bad: with uid -1 and folder 1, the folder
  // wins although uid was sent first.
  testing::check_cases("ref ipc", testing::ipc_form<MessageRef>,
                       {
                           {R"({"accountId":"a1","folder":"INBOX","uid":4294967295,"subject":"x"})", ref},
                           {R"(["a1","INBOX",4294967295])", ref},
                           {R"(["a1","INBOX",4294967295,1])", "!invalid length 4, expected fewer elements in array"},
                           {R"({"accountId":"a1","folder":"INBOX"})", "!missing field `uid`"},
                           // Sorted keys: "folder" is checked before "uid".
                           {R"({"uid":-1,"folder":1,"accountId":"a"})", "!invalid type: integer `1`, expected a string"},
                           {R"({"accountId":"a1","folder":"INBOX","uid":1.5})",
                            "!invalid type: floating point `1.5`, expected u32"},
                           {"7", "!invalid type: integer `7`, expected struct MessageRef"},
                       });
}

TEST(MessageForms, MessageRefList) {
  // One list may mix both forms: ["b","g",2] is read by position and written back as an object
  // like its neighbour. A bad element fails the whole list, and its error says what was wrong but
  // not which element it was.
  testing::check_cases(
      "ref list", testing::ipc_form<std::vector<MessageRef>>,
      {
          {"[]", "[]"},
          {R"([{"accountId":"a","folder":"f","uid":1},["b","g",2]])",
           R"([{"accountId":"a","folder":"f","uid":1},{"accountId":"b","folder":"g","uid":2}])"},
          {R"([{"accountId":"a","folder":"f","uid":1},"b"])", "!invalid type: string \"b\", expected struct MessageRef"},
          {R"([["a","f"]])", "!invalid length 2, expected struct MessageRef with 3 elements"},
      });
}

TEST(MessageForms, ListOptions) {
  // The two fields treat absence differently. cachedOnly becomes false when its key is missing but
  // refuses null, whereas before accepts both and is then left out of the output. In array form
  // the second place has to be there, if only as null: [] and [true] are both refused with length
  // 1, while [true,null] is read. The output puts cachedOnly first even when the input began with
  // before.
  testing::check_cases("list options", testing::ipc_form<ListOptions>,
                       {
                           {"{}", R"({"cachedOnly":false})"},
                           {R"({"cachedOnly":true})", R"({"cachedOnly":true})"},
                           {R"({"before":null})", R"({"cachedOnly":false})"},
                           {R"({"before":120,"cachedOnly":false})", R"({"cachedOnly":false,"before":120})"},
                           {R"({"cachedOnly":null})", "!invalid type: null, expected a boolean"},
                           {R"({"before":-5})", "!invalid value: integer `-5`, expected u32"},
                           {"[]", "!invalid length 1, expected struct ListOptions with 2 elements"},
                           {"[true]", "!invalid length 1, expected struct ListOptions with 2 elements"},
                           {"[true,null]", R"({"cachedOnly":true})"},
                           {"[false,9]", R"({"cachedOnly":false,"before":9})"},
                           {"[false,9,1]", "!invalid length 3, expected fewer elements in array"},
                       });
}

TEST(MessageForms, MessagePageWritten) {
  // Aggregate initialisation goes by position: folder, total, messages, hasMore, fromCache. An
  // empty messages list is still written, as [].
  MessagePage page{"INBOX", 0, {}, false, true};
  EXPECT_EQ(testing::written(page), R"({"folder":"INBOX","total":0,"messages":[],"hasMore":false,"fromCache":true})");
  MessageSummary summary;
  summary.accountId = "a1";
  summary.folder = "INBOX";
  summary.uid = 7;
  page.messages = {summary};
  // The largest u32, set apart from the single message, so the writer must take total as given and
  // not from the list's size.
  page.total = 4294967295;
  // BARE_SUMMARY is pasted between two literals here, so a change to the summary's written form
  // has to be made in that macro alone.
  EXPECT_EQ(testing::written(page),
            R"({"folder":"INBOX","total":4294967295,"messages":[)" BARE_SUMMARY R"(],"hasMore":false,"fromCache":true})");
}

}  // namespace
}  // namespace tw
