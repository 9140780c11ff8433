/*
 * Checks the JSON of a draft, which is read both from a draft file and as a command argument. One
 * table of cases runs through the text reader and the IPC value tree and must give the same
 * results. A separate test pins what is particular to a reader, so a case belongs in the shared
 * table only if both agree on it. The table may live at namespace scope because its views refer to
 * literals alone; a string built with + there would dangle.
 */
#include "forms_access.hpp"

namespace tw {
namespace {

// Canonical text of a draft with nothing but its two ids, the expected result wherever the other
// fields are left to their defaults.
#define MIN_DRAFT                                                                                    \
  R"({"id":"d1","accountId":"a1","from":"","to":[],"cc":[],"bcc":[],"subject":"","html":"","attachments":[],)" \
  R"("updatedAt":0})"

// Five of the 15 fields are optional and stay out while absent; empty strings, empty lists and a
// zero updatedAt are written nevertheless.
TEST(DraftForms, MinimalDraftHasTenKeys) {
  Draft draft;
  draft.id = "d1";
  draft.accountId = "a1";
  EXPECT_EQ(testing::written(draft), MIN_DRAFT);
  draft.text = "";
  // Present but empty, so "references":[] must appear; dropping it would turn an empty list into
  // an absent one on the next read.
  draft.references = std::vector<std::string>{};
  draft.replyToRef = MessageRef{"a1", "INBOX", 5};
  draft.serverRef = MessageRef{"a1", "Drafts", 6};
  draft.updatedAt = -1;
  // inReplyTo was left unset and is the one key missing here. The two refs do not stand together:
  // attachments come between replyToRef and serverRef.
  EXPECT_EQ(testing::written(draft),
            R"({"id":"d1","accountId":"a1","from":"","to":[],"cc":[],"bcc":[],"subject":"","html":"","text":"",)"
            R"("references":[],"replyToRef":{"accountId":"a1","folder":"INBOX","uid":5},"attachments":[],)"
            R"("serverRef":{"accountId":"a1","folder":"Drafts","uid":6},"updatedAt":-1})");
}

// The cases hold for a draft file and for the "draft" argument alike.
const std::vector<testing::FormCase> SHARED_CASES = {
    {R"({"id":"d1","accountId":"a1"})", MIN_DRAFT},
    {R"(["d1","a1"])", MIN_DRAFT},
    {"{}", "!missing field `id`"},
    {R"({"accountId":"a1"})", "!missing field `id`"},
    {R"({"id":"d1"})", "!missing field `accountId`"},
    {R"({"id":"d1","AccountId":"a1"})", "!missing field `accountId`"},
    {R"({"id":"d1","accountId":"a1","from":null})", "!invalid type: null, expected a string"},
    {R"({"id":"d1","accountId":"a1","to":null})", "!invalid type: null, expected a sequence"},
    {R"({"id":"d1","accountId":"a1","subject":null})", "!invalid type: null, expected a string"},
    {R"({"id":"d1","accountId":"a1","html":null})", "!invalid type: null, expected a string"},
    {R"({"id":"d1","accountId":"a1","attachments":null})", "!invalid type: null, expected a sequence"},
    {R"({"id":"d1","accountId":"a1","updatedAt":null})", "!invalid type: null, expected i64"},
    {R"({"id":"d1","accountId":"a1","text":null,"inReplyTo":null,"references":null,"replyToRef":null,"serverRef":null})",
     MIN_DRAFT},
    {R"({"id":"d1","accountId":"a1","text":"","references":[]})",
     R"({"id":"d1","accountId":"a1","from":"","to":[],"cc":[],"bcc":[],"subject":"","html":"","text":"","references":[],)"
     R"("attachments":[],"updatedAt":0})"},
    {R"({"id":"d1","accountId":"a1","updatedAt":-9223372036854775808})",
     R"({"id":"d1","accountId":"a1","from":"","to":[],"cc":[],"bcc":[],"subject":"","html":"","attachments":[],)"
     R"("updatedAt":-9223372036854775808})"},
    {R"({"id":"d1","accountId":"a1","updatedAt":9223372036854775808})",
     "!invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"id":"d1","accountId":"a1","updatedAt":1.0})", "!invalid type: floating point `1.0`, expected i64"},
    {R"({"id":"d1","accountId":"a1","updatedAt":1e3})", "!invalid type: floating point `1000.0`, expected i64"},
    {R"({"id":"d1","accountId":"a1","replyToRef":["a1","INBOX",5],"serverRef":{"accountId":"a1","folder":"D","uid":1}})",
     R"({"id":"d1","accountId":"a1","from":"","to":[],"cc":[],"bcc":[],"subject":"","html":"",)"
     R"("replyToRef":{"accountId":"a1","folder":"INBOX","uid":5},"attachments":[],)"
     R"("serverRef":{"accountId":"a1","folder":"D","uid":1},"updatedAt":0})"},
    {R"({"id":"d1","accountId":"a1","replyToRef":"x"})", "!invalid type: string \"x\", expected struct MessageRef"},
    // Array form.
    {R"(["d1"])", "!invalid length 1, expected struct Draft with 15 elements"},
    {"[]", "!invalid length 0, expected struct Draft with 15 elements"},
    {R"(["d1","a1",null])", "!invalid type: null, expected a string"},
    {R"(["d1","a1","me@x",[],[],[],"","",null])",
     R"({"id":"d1","accountId":"a1","from":"me@x","to":[],"cc":[],"bcc":[],"subject":"","html":"","attachments":[],)"
     R"("updatedAt":0})"},
    {R"(["d1","a1","",[],[],[],"","","t","<r>",["<r>"],null,[["f",1]],["a1","D",2],42])",
     R"({"id":"d1","accountId":"a1","from":"","to":[],"cc":[],"bcc":[],"subject":"","html":"","text":"t",)"
     R"("inReplyTo":"<r>","references":["<r>"],"attachments":[{"filename":"f","size":1}],)"
     R"("serverRef":{"accountId":"a1","folder":"D","uid":2},"updatedAt":42})"},
    {"null", "!invalid type: null, expected struct Draft"},
    {R"("d1")", "!invalid type: string \"d1\", expected struct Draft"},
    {"5", "!invalid type: integer `5`, expected struct Draft"},
    {"false", "!invalid type: boolean `false`, expected struct Draft"},
};

// Only id and accountId are required. Other fields may be left out, yet null is accepted just for
// the optional ones: "text":null reads as absent, "from":null is an error. An array may likewise
// stop early, so ["d1","a1"] is a full draft while ["d1"] fails with length 1. updatedAt takes the
// whole i64 range but no floating point, so 1e3 is refused although it equals 1000.
TEST(DraftForms, FileAndArgumentReadAlike) {
  testing::check_cases("draft file", testing::text_form<Draft>, SHARED_CASES);
  testing::check_cases("draft argument", testing::ipc_form<Draft>, SHARED_CASES);
}

TEST(DraftForms, WhereFileAndArgumentDiffer) {
  // The fifteenth value, 0, fills updatedAt, the last field; the 1 after it has no field to go to.
  const std::string sixteen = R"(["d1","a1","",[],[],[],"","",null,null,null,null,[],null,0,1])";
  // Reading from text, the surplus shows up as a comma where the closing bracket should be, hence
  // the message about trailing characters.
  testing::check_one("16 values, file", testing::text_form<Draft>(sixteen), "!trailing characters");
  // The argument is already a tree when it is decoded, so the error can give the full count of 16.
  testing::check_one("16 values, argument", testing::ipc_form<Draft>(sixteen),
                     "!invalid length 16, expected fewer elements in array");
  // A null counts as a value given: the second "text" is a duplicate although the first left the
  // field absent.
  testing::check_one("repeated key", testing::text_form<Draft>(R"({"id":"d1","accountId":"a1","text":null,"text":"x"})"),
                     "!duplicate field `text`");
}

}  // namespace
}  // namespace tw
