#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "accounts/account_store.hpp"
#include "commands/command_fixture.hpp"
#include "drafts/local_drafts.hpp"
#include "store/settings_file.hpp"
#include "support/record_printer.hpp"

namespace tw::testing {
namespace {

using DispatchTest = CommandTest;

TEST_F(DispatchTest, NamesMatchOnlyByteForByte) {
  for (const std::string name : {"Accounts_list", "ACCOUNTS_LIST", "accounts_list ", " accounts_list", "accounts",
                                 "accounts_list\n", "mail_folder", "mail_foldersx", ""}) {
    std::future<Reply> reply;
    EXPECT_FALSE(harness.start(name, "{}", reply)) << name;
  }
  EXPECT_TRUE(engine.calls().empty());
  EXPECT_TRUE(shell.call_log().empty());
}

TEST_F(DispatchTest, EveryCommandOfTheTableIsKnown) {
  const char* names[] = {"accounts_list", "accounts_add", "accounts_update", "accounts_set_password",
                         "accounts_remove", "settings_get", "settings_set", "is_default_mail_client",
                         "make_default_mail_client", "mail_folders", "mail_list", "mail_search", "mail_get",
                         "mail_bulk", "mail_send", "mail_undo", "flush_ops", "mail_save_attachment",
                         "mail_open_attachment", "mail_pick_attachments", "drafts_save_local",
                         "drafts_save_server", "drafts_discard", "drafts_open", "drafts_pending", "drafts_maybe_sent",
                         "contacts_suggest", "set_unread", "open_external", "confirm", "take_mailto"};
  shell.files_answer = std::vector<std::string>{};
  shell.confirm_answer = false;
  // Without arguments every command either runs or is refused for its
  // first argument; none is unknown and each is answered.
  for (const char* name : names) {
    std::future<Reply> reply;
    ASSERT_TRUE(harness.start(name, "{}", reply)) << name;
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
  }
}

struct DecodeCase {
  const char* command;
  const char* payload;
  // The answer, or the start of a refusal's text.
  bool resolved;
  const char* text;
};

TEST_F(DispatchTest, ArgumentsAreDecodedByTheirTypesRules) {
  const DecodeCase cases[] = {
      // A missing key names the key and the command.
      {"mail_search", R"({"accountId":"a","folder":"INBOX"})", false,
       "invalid args `query` for command `mail_search`: command mail_search missing required key query"},
      {"accounts_remove", "{}", false,
       "invalid args `id` for command `accounts_remove`: command accounts_remove missing required key id"},
      // The first bad argument stops the call, also when a later one is missing.
      {"mail_search", R"({"accountId":5,"folder":"INBOX"})", false,
       "invalid args `accountId` for command `mail_search`: invalid type: integer `5`, expected a string"},
      // Text is a JSON string only.
      {"mail_search", R"({"accountId":null,"folder":"INBOX","query":"x"})", false,
       "invalid args `accountId` for command `mail_search`: invalid type: null, expected a string"},
      {"contacts_suggest", R"({"query":["a"]})", false, "invalid args `query` for command `contacts_suggest`: "},
      // A record in neither of its forms.
      {"mail_get", R"({"message":"INBOX/5"})", false,
       "invalid args `message` for command `mail_get`: invalid type: string \"INBOX/5\", expected struct MessageRef"},
      {"mail_get", R"({"message":{"accountId":"a","folder":"INBOX"}})", false,
       "invalid args `message` for command `mail_get`: missing field `uid`"},
      // Positions: non-negative integers up to 2^64-1.
      {"mail_save_attachment", R"({"message":["a","INBOX",5],"index":-1})", false,
       "invalid args `index` for command `mail_save_attachment`: invalid value: integer `-1`, expected usize"},
      {"mail_save_attachment", R"({"message":["a","INBOX",5],"index":2.5})", false,
       "invalid args `index` for command `mail_save_attachment`: invalid type: floating point `2.5`, expected usize"},
      {"mail_open_attachment", R"({"message":["a","INBOX",5],"index":18446744073709551615})", true,
       R"({"ok":false,"error":"unknown","detail":"fake"})"},
      // Counts: any signed 64-bit integer, no fraction.
      {"set_unread", R"({"count":2.5})", false,
       "invalid args `count` for command `set_unread`: invalid type: floating point `2.5`, expected i64"},
      {"set_unread", R"({"count":9223372036854775808})", false,
       "invalid args `count` for command `set_unread`: invalid value: integer `9223372036854775808`, expected i64"},
      {"set_unread", R"({"count":-1})", true, "null"},
      // Extra keys, "app" among them, are ignored.
      {"set_unread", R"({"count":3,"app":{},"other":1})", true, "null"},
      // A payload that is not JSON: a value was expected for the first key.
      {"set_unread", "\x01\x02 raw", false,
       "invalid args `count` for command `set_unread`: command set_unread expected a value for key count"},
      // Commands without arguments do not look at the payload.
      {"take_mailto", "\x01\x02 raw", true, "[]"},
  };
  for (const auto& c : cases) {
    const Reply reply = call(c.command, c.payload);
    EXPECT_EQ(reply.resolved, c.resolved) << c.command << " " << c.payload;
    if (c.resolved) {
      EXPECT_EQ(reply.text, c.text) << c.command << " " << c.payload;
    } else {
      EXPECT_TRUE(reply.text.starts_with(c.text)) << c.command << " " << c.payload << "\n  got " << reply.text;
    }
  }
  // Refused calls never reached the engine: the only calls are those of
  // the accepted attachment command.
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"fetch_attachment"});
  EXPECT_EQ(engine.last_index, std::uint64_t{18446744073709551615u});
  EXPECT_EQ(shell.badges, (std::vector<std::int64_t>{-1, 3}));
}

TEST_F(DispatchTest, OptionalArgumentsAreAbsentWhenMissingOrNull) {
  for (const char* payload : {R"({"accountId":"a"})", R"({"accountId":"a","cachedOnly":null})"}) {
    engine.last_cached_only.reset();
    call("mail_folders", payload);
    EXPECT_EQ(engine.last_cached_only, false) << payload;
  }
  call("mail_folders", R"({"accountId":"a","cachedOnly":true})");
  EXPECT_EQ(engine.last_cached_only, true);
  EXPECT_FALSE(call("mail_folders", R"({"accountId":"a","cachedOnly":"yes"})").resolved);
}

TEST_F(DispatchTest, RecordsDecodeFromTheObjectAndTheArrayForm) {
  call("mail_get", R"({"message":["acc","INBOX",42]})");
  const auto from_array = engine.last_message;
  call("mail_get", R"({"message":{"accountId":"acc","folder":"INBOX","uid":42}})");
  EXPECT_EQ(from_array, engine.last_message);
  EXPECT_EQ(from_array, (MessageRef{"acc", "INBOX", 42}));
}

TEST_F(DispatchTest, EnvelopesHaveExactBytes) {
  // No detail: the key is left out.
  EXPECT_EQ(call("accounts_update", R"({"id":"nobody","patch":{}})"),
            resolved(R"({"ok":false,"error":"noAccount"})"));
  engine.folders_answer = Result<std::vector<Folder>>(command_error_new(ErrorCode::noFolder, "a \"quoted\"\n"));
  EXPECT_EQ(call("mail_folders", R"({"accountId":"a"})"),
            resolved(R"({"ok":false,"error":"noFolder","detail":"a \"quoted\"\n"})"));
  // A detail that is there but empty is written, as an empty text.
  engine.folders_answer = Result<std::vector<Folder>>(CommandError{ErrorCode::unknown, std::string()});
  EXPECT_EQ(call("mail_folders", R"({"accountId":"a"})"), resolved(R"({"ok":false,"error":"unknown","detail":""})"));
  // The kind follows the detail, and comes without one as well.
  engine.folders_answer = Result<std::vector<Folder>>(
      command_error_new(ErrorCode::storage, "No space left on device (os error 28)", ErrorKind::diskFull));
  EXPECT_EQ(call("mail_folders", R"({"accountId":"a"})"),
            resolved(R"j({"ok":false,"error":"storage","detail":"No space left on device (os error 28)",)j"
                     R"("kind":"diskFull"})"));
  engine.folders_answer =
      Result<std::vector<Folder>>(CommandError{ErrorCode::tls, std::nullopt, ErrorKind::imapExpectsTls});
  EXPECT_EQ(call("mail_folders", R"({"accountId":"a"})"),
            resolved(R"({"ok":false,"error":"tls","kind":"imapExpectsTls"})"));
  engine.undo_answer = Result<UndoResult>(UndoResult{});
  EXPECT_EQ(call("mail_undo", R"({"opId":"x"})"), resolved(R"({"ok":true,"data":{}})"));
  EXPECT_EQ(call("accounts_list"), resolved(R"({"ok":true,"data":[]})"));
}

TEST_F(DispatchTest, AHandlerThatThrowsIsAnsweredOnce) {
  engine.throw_in_folders = true;
  EXPECT_EQ(call("mail_folders", R"({"accountId":"a"})"), rejected("command mail_folders ended without a reply"));
  // The runtime goes on serving.
  EXPECT_EQ(call("take_mailto"), resolved("[]"));
}

TEST_F(DispatchTest, ACommandWaitingForTheUserHoldsNoWorker) {
  // The harness has a single worker: were it held by the open dialog, the
  // second command could not run.
  std::future<Reply> pending;
  ASSERT_TRUE(harness.start("confirm", R"({"text":"Remove?","ok":"Yes","cancel":"No"})", pending));
  EXPECT_EQ(call("accounts_list"), resolved(R"({"ok":true,"data":[]})"));
  EXPECT_EQ(call("settings_set", R"({"patch":{}})").resolved, true);
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The one worker opened the dialog before it ran accounts_list.
  std::function<void(bool)> answer = std::move(shell.held_confirm);
  ASSERT_TRUE(answer);
  answer(true);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), resolved("true"));
}

struct BurstCase {
  const char* command;
  // The payload of call `i` of `count`.
  std::function<std::string(int i, int count)> payload;
  // What the file holds after the calls, to be the last call's.
  std::function<std::string()> stored;
  std::string expected;
};

TEST_F(DispatchTest, WritesOfOneFileLandInTheOrderTheirCommandsArrived) {
  constexpr int CALLS = 40;
  Account account;
  account.id = "acc";
  account.email = "ann@example.org";
  const std::vector<BurstCase> cases = {
      {"accounts_update",
       [](int i, int) { return R"({"id":"acc","patch":{"signature":"call )" + std::to_string(i) + R"("}})"; },
       [] { return load_accounts().at(0).signature; }, "call 39"},
      // Only the last call asks for dark: one that lands after it undoes it.
      {"settings_set",
       [](int i, int count) {
         return std::string(R"({"patch":{"theme":")") + (i + 1 == count ? "dark" : "light") + R"("}})";
       },
       [] { return std::string(load_settings().theme == Theme::dark ? "dark" : "light"); }, "dark"},
      {"drafts_save_local",
       [](int i, int) {
         Draft draft;
         draft.id = "d1";
         draft.subject = "call " + std::to_string(i);
         return R"({"draft":)" + json::to_json(draft) + "}";
       },
       [] { return list_local_drafts().at(0).subject; }, "call 39"},
  };
  // The calls run on four workers, where nothing but the order of arrival
  // decides which write lands last; a few rounds make a lost order show.
  Harness burst(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    for (int round = 0; round < 5; ++round) {
      ASSERT_TRUE(save_accounts({account}));
      std::vector<std::future<Reply>> replies(CALLS);
      for (int i = 0; i < CALLS; ++i) ASSERT_TRUE(burst.start(c.command, c.payload(i, CALLS), replies[i]));
      for (auto& reply : replies) {
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(reply.get().text.starts_with(R"({"ok":true)"));
      }
      EXPECT_EQ(c.stored(), c.expected) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace tw::testing
