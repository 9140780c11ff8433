/*
 * Pins the exact JSON of mail events, file drop events and the replies to operations. Only writing
 * is checked: each record goes through testing::written and the whole text is compared, so key
 * order and the absence of unset keys count as much as the values.
 */
#include "forms_access.hpp"
#include "support/record_printer.hpp"

namespace tw {
namespace {

// The records are filled by position, so the order of their fields matters here. For OpDone it is
// id, operation kind, ok, error, sentCopy, detail, unconfirmed, errorKind; op-6 therefore needs
// three nullopt before its true. Swapping fields of like type could compile and still change the
// output.
TEST(EventForms, MailEventKeyOrderOfEveryType) {
  struct Case {
    MailEvent event;
    const char* json;
  };
  // A failed sent copy leaves "ok" true and is reported in its own object. A default
  // SentCopyFailure still writes "error":"unknown", but no detail. Inside that object the
  // failure's kind is simply "kind", as op-9 shows, because no operation kind competes for the
  // name. The raw string of op-7 needs the delimiter j: its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {mail_event::FolderChanged{"a1", "INBOX"}, R"({"type":"folderChanged","accountId":"a1","folder":"INBOX"})"},
      {mail_event::NewMail{"a1", "INBOX"}, R"({"type":"newMail","accountId":"a1","folder":"INBOX"})"},
      {mail_event::OpenMessage{{"a1", "INBOX", 42}},
       R"({"type":"openMessage","ref":{"accountId":"a1","folder":"INBOX","uid":42}})"},
      {mail_event::OpDone{"op-1", OpKind::send, true, std::nullopt},
       R"({"type":"opDone","opId":"op-1","kind":"send","ok":true})"},
      {mail_event::OpDone{"op-2", OpKind::bulk, false, ErrorCode::noFolder},
       R"({"type":"opDone","opId":"op-2","kind":"bulk","ok":false,"error":"noFolder"})"},
      {mail_event::OpDone{"op-3", OpKind::send, false, ErrorCode::smtpRejected},
       R"({"type":"opDone","opId":"op-3","kind":"send","ok":false,"error":"smtpRejected"})"},
      {mail_event::OpDone{"op-4", OpKind::send, true, std::nullopt,
                          mail_event::SentCopyFailure{ErrorCode::noFolder, "Mailbox doesn't exist: Sent"}},
       R"({"type":"opDone","opId":"op-4","kind":"send","ok":true,)"
       R"("sentCopy":{"error":"noFolder","detail":"Mailbox doesn't exist: Sent"}})"},
      {mail_event::OpDone{"op-5", OpKind::send, true, std::nullopt, mail_event::SentCopyFailure{}},
       R"({"type":"opDone","opId":"op-5","kind":"send","ok":true,"sentCopy":{"error":"unknown"}})"},
      {mail_event::OpDone{"op-6", OpKind::bulk, true, std::nullopt, std::nullopt, std::nullopt, true},
       R"({"type":"opDone","opId":"op-6","kind":"bulk","ok":true,"unconfirmed":true})"},
      {mail_event::OpDone{"op-7", OpKind::send, false, ErrorCode::storage, std::nullopt,
                          "report.txt: No such file or directory (os error 2)"},
       R"({"type":"opDone","opId":"op-7","kind":"send","ok":false,"error":"storage",)"
       R"j("detail":"report.txt: No such file or directory (os error 2)"})j"},
      // The failure's kind goes under its own key: "kind" names the operation.
      {mail_event::OpDone{"op-8", OpKind::send, false, ErrorCode::smtpRejected, std::nullopt, "x: Invalid input",
                          std::nullopt, ErrorKind::addressRefused},
       R"({"type":"opDone","opId":"op-8","kind":"send","ok":false,"error":"smtpRejected",)"
       R"("detail":"x: Invalid input","errorKind":"addressRefused"})"},
      {mail_event::OpDone{"op-9", OpKind::send, true, std::nullopt,
                          mail_event::SentCopyFailure{ErrorCode::storage, "locked", ErrorKind::passwordStore}},
       R"({"type":"opDone","opId":"op-9","kind":"send","ok":true,)"
       R"("sentCopy":{"error":"storage","detail":"locked","kind":"passwordStore"}})"},
      {mail_event::Command{"compose"}, R"({"type":"command","command":"compose"})"},
      {mail_event::AttachmentRefused{ErrorCode::storage, "fifo: not a regular file", ErrorKind::attachmentNotAFile},
       R"({"type":"attachmentRefused","error":"storage","detail":"fifo: not a regular file",)"
       R"("errorKind":"attachmentNotAFile"})"},
  };
  // Every row is held as a MailEvent, so the writer has to find the form from the event inside,
  // including its "type" text.
  for (const auto& c : cases) EXPECT_EQ(testing::written(c.event), c.json);
}

TEST(EventForms, FileDropEvent) {
  // An empty list is still written as "files":[], so the key is there in phases without files too.
  EXPECT_EQ(testing::written(FileDropEvent{"enter", {}}), R"({"phase":"enter","files":[]})");
  EXPECT_EQ(testing::written(FileDropEvent{"leave", {}}), R"({"phase":"leave","files":[]})");
  // The file's fourth field is absent and must leave no key behind.
  EXPECT_EQ(testing::written(FileDropEvent{"drop", {{"a.txt", 3, "/tmp/a.txt", std::nullopt}}}),
            R"({"phase":"drop","files":[{"filename":"a.txt","size":3,"path":"/tmp/a.txt"}]})");
}

TEST(EventForms, OperationReplies) {
  // Empty and zero are ordinary values here: both keys are written even for a handle without an id
  // or a delay.
  EXPECT_EQ(testing::written(OpHandle{"", 0}), R"({"opId":"","delayMs":0})");
  EXPECT_EQ(testing::written(OpHandle{"5f0c", 5000}), R"({"opId":"5f0c","delayMs":5000})");
  // Without a draft the reply is an empty object, not null and not "draft":null.
  EXPECT_EQ(testing::written(UndoResult{}), "{}");
  Draft draft;
  draft.id = "d";
  draft.accountId = "a";
  // The nested draft takes the same form as one written alone: its defaults are spelled out and
  // its absent optionals are left out.
  EXPECT_EQ(testing::written(UndoResult{draft}),
            R"({"draft":{"id":"d","accountId":"a","from":"","to":[],"cc":[],"bcc":[],"subject":"","html":"",)"
            R"("attachments":[],"updatedAt":0}})");
}

}  // namespace
}  // namespace tw
