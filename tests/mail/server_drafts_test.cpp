// Drafts on the server against scripted servers: the APPENDUID code, the
// search for the appended copy, and the refusals before anything is appended.

#include "mail/server_drafts.hpp"

#include <gtest/gtest.h>

#include "files/allowed_attachments.hpp"
#include "imap/imap_fixture.hpp"
#include "mail/mail_fixture.hpp"

namespace tw::test {
namespace {

// The code's name matches in either case, and a plus sign before the uid is accepted. 4294967295
// is the largest value 32 bits hold; one more gives no uid rather than a wrapped 0, as do a
// missing second number and trailing letters.
TEST(ServerDrafts, UidFromTheAppendCode) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"APPENDUID 38505 3955", 3955},
      {"appenduid 1 +42", 42},
      {"APPENDUID 1 4294967295", 4294967295u},
      {"APPENDUID 1 4294967296", std::nullopt},
      {"APPENDUID 1", std::nullopt},
      {"APPENDUID 1 12a", std::nullopt},
      {"READ-WRITE", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [code, uid] : cases) EXPECT_EQ(uid_from_append_code(code), uid) << code;
}

class AppendedUid : public ImapTest {};

TEST_F(AppendedUid, SearchesTheFreshlySelectedFolderByMessageId) {
  const std::string with_id = "Message-ID: <abc@x.test>\r\nSubject: s\r\n\r\nbody\r\n";
  // The two cases without a usable id have only this exchange as their script, so a search after
  // it would be a command the server does not expect.
  const std::string select = "C: c1 SELECT \"Drafts\"\nS: * 3 EXISTS\nS: c1 OK [READ-WRITE] done\n";
  struct Case {
    const char* name;
    std::string message;
    std::string script;
    std::optional<std::uint32_t> uid;
  };
  const Case cases[] = {
      {"highest match", with_id,
       select + "C: c2 UID SEARCH HEADER MESSAGE-ID \"abc@x.test\"\nS: * SEARCH 40 42\nS: c2 OK done", 42},
      {"no match", with_id,
       select + "C: c2 UID SEARCH HEADER MESSAGE-ID \"abc@x.test\"\nS: * SEARCH\nS: c2 OK done",
       std::nullopt},
      // An empty id would match every draft there: nothing is searched.
      {"no Message-ID", "Subject: s\r\n\r\nbody\r\n", select, std::nullopt},
      {"empty Message-ID", "Message-ID: <>\r\nSubject: s\r\n\r\nbody\r\n", select, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeServer server({c.script});
    auto session = open(server);
    // The session already counts Drafts as selected, yet each script begins with SELECT: a lookup
    // that relied on this state would skip it and leave the script.
    session.selected = SelectedMailbox{"Drafts", 2, 1, 40};
    auto found = run(find_appended_uid(session, "Drafts", c.message));
    ASSERT_TRUE(found.ok()) << c.name << ": " << format_command_error(found.error());
    EXPECT_EQ(*found, c.uid) << c.name;
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << c.name;
  }
}

// A NO with NONEXISTENT comes back as the error noFolder and not as an empty uid, so a caller can
// tell a missing folder from a message that was not found.
TEST_F(AppendedUid, AFailedSelectOrSearchIsTheFailure) {
  FakeServer server({"C: c1 SELECT \"Drafts\"\nS: c1 NO [NONEXISTENT] gone"});
  auto session = open(server);
  auto found = run(find_appended_uid(session, "Drafts", "Message-ID: <a@b>\r\n\r\n"));
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().code, ErrorCode::noFolder);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

class SaveOnServer : public MailTest {
 protected:
  // The fixed tag c4 fits only directly after login_script(). The scripts then go on from c5 with
  // one STATUS for each folder listed.
  static std::string listing(const std::string& folders) {
    std::string script = "C: c4 LIST \"\" \"*\"\n" + folders + "S: c4 OK done\n";
    return script;
  }

  Draft draft() {
    Draft d;
    d.id = "d1";
    d.accountId = "a1";
    d.from = FAKE_USER;
    d.to = {"bob@example.test"};
    d.subject = "Plan";
    d.text = "Hello";
    return d;
  }
};

TEST_F(SaveOnServer, RefusesBeforeAppending) {
  SessionPool pool(credentials_, pool_limits());
  {
    // No account has been added yet, so this call fails before there is any server to connect to.
    auto missing = run(save_draft_on_server(draft(), pool));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), (CommandError{ErrorCode::noAccount, std::nullopt}));
  }
  {
    // The listing holds only INBOX, so there is no folder for the draft. The script stops after
    // the STATUS of INBOX, and an APPEND would not match it.
    FakeServer server({login_script() + listing("S: * LIST (\\HasNoChildren) \"/\" INBOX\n") +
                       "C: c5 STATUS INBOX (UNSEEN)\nS: * STATUS INBOX (UNSEEN 0)\nS: c5 OK done"},
                      fake_tls());
    add_fake_account(server);
    auto no_folder = run(save_draft_on_server(draft(), pool));
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error(), command_error_new(ErrorCode::noFolder, "drafts"));
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
}

TEST_F(SaveOnServer, AnAttachmentTheUserDidNotPickFailsBeforeTheAppend) {
  SessionPool pool(credentials_, pool_limits());
  // Here the listing has a folder marked \Drafts, so the folder is found and the attachment is
  // what is left to refuse.
  FakeServer server({login_script() +
                     listing("S: * LIST (\\HasNoChildren) \"/\" INBOX\nS: * LIST (\\Drafts) \"/\" Drafts\n") +
                     "C: c5 STATUS INBOX (UNSEEN)\nS: * STATUS INBOX (UNSEEN 0)\nS: c5 OK done\n"
                     "C: c6 STATUS \"Drafts\" (UNSEEN)\nS: * STATUS \"Drafts\" (UNSEEN 0)\nS: c6 OK done"},
                    fake_tls());
  add_fake_account(server);
  auto d = draft();
  d.attachments.push_back(OutgoingAttachment{"secret.txt", 3, "/etc/never-picked", std::nullopt});
  auto saved = run(save_draft_on_server(d, pool));
  ASSERT_FALSE(saved.ok());
  // The error names the attachment as the draft does, secret.txt, and leaves out the path it was
  // to be read from.
  EXPECT_EQ(saved.error(), command_error_new(ErrorCode::storage, "secret.txt: not selected by the user"));
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tw::test
