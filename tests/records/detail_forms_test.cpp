/*
 * Checks the JSON of a message detail as the body cache stores it. The first test writes a record
 * with its optionals absent and then set; the second reads object and array spellings through the
 * cache's entry point and compares what is written back. Both lean on one bare text, the canonical
 * form of a detail without optionals.
 */
#include "forms_access.hpp"

namespace tw {
namespace {

// Holds the 14 keys that are written in any case; the other 5 of the 19 fields are optional. As a
// macro it joins neighbouring literals at compile time, as in BARE_DETAIL "{}", which a variable
// could not do.
#define BARE_DETAIL                                                                                      \
  R"({"accountId":"a1","folder":"INBOX","uid":3,"subject":"","to":[],"cc":[],"bcc":[],"replyTo":[],"date":"",)" \
  R"("references":[],"hasRemoteContent":false,"attachments":[],"flagged":false,"draft":false})"

TEST(DetailForms, WrittenFormOmitsOnlyAbsentOptionals) {
  // Only three fields are set, so the remaining values in the bare text come from the record's
  // defaults: empty strings, empty lists and false.
  MessageDetail detail;
  detail.accountId = "a1";
  detail.folder = "INBOX";
  detail.uid = 3;
  EXPECT_EQ(testing::written(detail), BARE_DETAIL);

  detail.from = Address{"Bo", "bo@x"};
  detail.messageId = "<m@x>";
  detail.inReplyTo = "<p@x>";
  detail.html = "<p>Hi</p>";
  // Empty but present, so "text":"" must be written; only an absent optional loses its key.
  detail.text = "";
  // The first attachment has no preview and must come out without that key, while the second keeps
  // it.
  detail.attachments = {{0, "a.txt", "text/plain", 4, std::nullopt},
                        {2, "p.png", "image/png", 3, "data:image/png;base64,AAAA"}};
  // Keys follow one fixed order, whatever order the fields were set in: "from" comes between
  // "subject" and "to", not at the end.
  EXPECT_EQ(testing::written(detail),
            R"({"accountId":"a1","folder":"INBOX","uid":3,"subject":"","from":{"name":"Bo","address":"bo@x"},)"
            R"("to":[],"cc":[],"bcc":[],"replyTo":[],"date":"","messageId":"<m@x>","inReplyTo":"<p@x>","references":[],)"
            R"("html":"<p>Hi</p>","text":"","hasRemoteContent":false,"attachments":[)"
            R"({"index":0,"filename":"a.txt","contentType":"text/plain","size":4},)"
            R"({"index":2,"filename":"p.png","contentType":"image/png","size":3,"preview":"data:image/png;base64,AAAA"}],)"
            R"("flagged":false,"draft":false})");
}

TEST(DetailForms, ReadingBodyCacheText) {
  // Unknown keys are skipped, even repeated ones with differing types such as "seen", but a known
  // key given twice is refused even when both values are null. Values are checked as they are met,
  // so {"subject":null} reports the null and not the missing accountId. The array form has no
  // defaults: 18 values fail, and an attachment needs its fifth element even if null. The size
  // 8589934592 is 2 to the power 33, so it must not pass through a 32-bit integer.
  testing::check_cases(
      "detail", testing::text_form<MessageDetail>,
      {
          {BARE_DETAIL, BARE_DETAIL},
          {" " BARE_DETAIL " \t\r\n", BARE_DETAIL},
          {BARE_DETAIL "{}", "!trailing characters"},
          {BARE_DETAIL "x", "!trailing characters"},
          {R"({"accountId":"a1","folder":"INBOX","uid":3,"subject":"","from":null,"to":[],"cc":[],"bcc":[],"replyTo":[],)"
           R"("date":"","messageId":null,"inReplyTo":null,"references":[],"html":null,"text":null,)"
           R"("hasRemoteContent":false,"attachments":[],"flagged":false,"draft":false,"seen":true,"Uid":1,"seen":[{}]})",
           BARE_DETAIL},
          {R"({"accountId":"a1","folder":"INBOX","uid":3,"subject":"","to":[],"cc":[],"bcc":[],"replyTo":[],"date":"",)"
           R"("references":[]})",
           "!missing field `hasRemoteContent`"},
          {"{}", "!missing field `accountId`"},
          {R"({"subject":null})", "!invalid type: null, expected a string"},
          {R"({"to":null})", "!invalid type: null, expected a sequence"},
          {R"({"attachments":null})", "!invalid type: null, expected a sequence"},
          {R"({"uid":1,"uid":1})", "!duplicate field `uid`"},
          {R"({"html":null,"html":null})", "!duplicate field `html`"},
          {R"({"uid":1.5})", "!invalid type: floating point `1.5`, expected u32"},
          {R"({"attachments":[{"index":0,"filename":"f","contentType":"t"}]})", "!missing field `size`"},
          {R"({"attachments":[[0,"f","t",5]]})", "!invalid length 4, expected struct AttachmentInfo with 5 elements"},
          {R"({"attachments":["f"]})", "!invalid type: string \"f\", expected struct AttachmentInfo"},
          // Array form: 19 values, attachments as arrays or objects, null in optional places.
          {R"(["a1","INBOX",3,"",null,[],[],[],[],"",null,null,[],null,null,false,[],false,false])", BARE_DETAIL},
          {R"(["a1","INBOX",3,"",null,[],[],[],[],"",null,null,[],null,"t",false,)"
           R"([[0,"f","t",8589934592,null],{"index":1,"filename":"g","contentType":"u","size":0,"preview":"p"}],false,true])",
           R"({"accountId":"a1","folder":"INBOX","uid":3,"subject":"","to":[],"cc":[],"bcc":[],"replyTo":[],"date":"",)"
           R"("references":[],"text":"t","hasRemoteContent":false,"attachments":[)"
           R"({"index":0,"filename":"f","contentType":"t","size":8589934592},)"
           R"({"index":1,"filename":"g","contentType":"u","size":0,"preview":"p"}],"flagged":false,"draft":true})"},
          {R"(["a1","INBOX",3,"",null,[],[],[],[],"",null,null,[],null,null,false,[],false])",
           "!invalid length 18, expected struct MessageDetail with 19 elements"},
      });
}

}  // namespace
}  // namespace tw
