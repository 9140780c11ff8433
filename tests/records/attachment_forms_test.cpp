/*
 * Checks how outgoing attachments are written and read. Writing is tested directly; reading goes
 * through a whole Draft, once as file text and once as a command argument, and each table row has
 * to give the same result in both. The one difference shown, the message for an array with too
 * many values, is checked separately at the end.
 */
#include "forms_access.hpp"

namespace tw {
namespace {

TEST(AttachmentForms, WrittenKeysFollowPresence) {
  const AttachmentSource source{"a1", "INBOX", 4, 2};
  struct Case {
    OutgoingAttachment attachment;
    const char* json;
  };
  // A key is written when its optional holds a value: an empty path still appears as "path":"",
  // while an absent path or source leaves its key out.
  const Case cases[] = {
      {{"r.pdf", 10, "/home/u/r.pdf", std::nullopt}, R"({"filename":"r.pdf","size":10,"path":"/home/u/r.pdf"})"},
      {{"r.pdf", 10, std::nullopt, source},
       R"({"filename":"r.pdf","size":10,"source":{"accountId":"a1","folder":"INBOX","uid":4,"index":2}})"},
      {{"r.pdf", 10, "", source},
       R"({"filename":"r.pdf","size":10,"path":"","source":{"accountId":"a1","folder":"INBOX","uid":4,"index":2}})"},
      {{"r.pdf", 10, std::nullopt, std::nullopt}, R"({"filename":"r.pdf","size":10})"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::written(c.attachment), c.json);
}

// Attachments are read inside a draft; the cases hold for files and arguments.
std::string in_draft(std::string_view attachments) {
  return std::string(R"({"id":"d","accountId":"a","attachments":)") + std::string(attachments) + "}";
}

TEST(AttachmentForms, ReadAndDecodedAlike) {
  struct Case {
    const char* attachments;
    const char* expected;  // the attachments written back, or "!" and the error
  };
  // Filename and size are required, path and source are not. In the array form null skips a place,
  // so a row with null third and an array fourth has a source but no path.
  const Case cases[] = {
      {R"([["f",1]])", R"([{"filename":"f","size":1}])"},
      {R"([["f",1,null,["a","b",2,3]]])",
       R"([{"filename":"f","size":1,"source":{"accountId":"a","folder":"b","uid":2,"index":3}}])"},
      {R"([["f",1,"/p"]])", R"([{"filename":"f","size":1,"path":"/p"}])"},
      {R"([{"filename":"f","size":1,"path":"","source":null}])", R"([{"filename":"f","size":1,"path":""}])"},
      {R"([["f"]])", "!invalid length 1, expected struct OutgoingAttachment with 4 elements"},
      {R"([{"filename":"f"}])", "!missing field `size`"},
      {R"([{"size":1}])", "!missing field `filename`"},
      {R"([{"filename":"f","size":1,"source":{"accountId":"a","folder":"b","uid":2}}])", "!missing field `index`"},
      {R"([{"filename":"f","size":1,"source":["a","b",2]}])",
       "!invalid length 3, expected struct AttachmentSource with 4 elements"},
      {R"([{"filename":"f","size":1,"source":"a"}])", "!invalid type: string \"a\", expected struct AttachmentSource"},
      {R"([{"filename":"f","size":1,"path":7}])", "!invalid type: integer `7`, expected a string"},
      {R"([{"filename":"f","size":1},"g"])", "!invalid type: string \"g\", expected struct OutgoingAttachment"},
      {R"([{"filename":"f","size":-1}])", "!invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    // Errors are expected as they stand. Otherwise the row's attachments are set into the written
    // draft, whose other fields come out with their defaults because in_draft gives just id and
    // accountId.
    const std::string expected =
        c.expected[0] == '!'
            ? std::string(c.expected)
            : std::string(R"({"id":"d","accountId":"a","from":"","to":[],"cc":[],"bcc":[],"subject":"","html":"",)") +
                  R"("attachments":)" + c.expected + R"(,"updatedAt":0})";
    testing::check_one(std::string("file ") + c.attachments, testing::text_form<Draft>(in_draft(c.attachments)),
                       expected);
    testing::check_one(std::string("argument ") + c.attachments, testing::ipc_form<Draft>(in_draft(c.attachments)),
                       expected);
  }
  // The argument reader counts all five values and fails by length; the text reader stops after
  // the fourth and reports what follows as trailing.
  testing::check_one("five values, argument", testing::ipc_form<Draft>(in_draft(R"([["f",1,null,null,1]])")),
                     "!invalid length 5, expected fewer elements in array");
  testing::check_one("five values, file", testing::text_form<Draft>(in_draft(R"([["f",1,null,null,1]])")),
                     "!trailing characters");
}

}  // namespace
}  // namespace tw
