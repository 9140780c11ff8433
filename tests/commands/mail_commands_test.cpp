#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_fixture.hpp"
#include "ops/pending_ops.hpp"

namespace tw::testing {
namespace {

using MailCommandsTest = CommandTest;

MessagePage inbox_page(const std::vector<std::uint32_t>& uids, std::uint32_t total) {
  MessagePage page;
  page.folder = "INBOX";
  page.total = total;
  for (const std::uint32_t uid : uids) {
    MessageSummary summary;
    summary.accountId = "acc";
    summary.folder = "INBOX";
    summary.uid = uid;
    page.messages.push_back(summary);
  }
  return page;
}

std::string reply_of(const MessagePage& page) {
  std::string data;
  json::write(data, page);
  return R"({"ok":true,"data":)" + data + "}";
}

// A reload inside the undo window must not bring back what the interface
// already shows as deleted; after the undo the messages are listed again.
TEST_F(MailCommandsTest, ListAndSearchLeaveOutTheMessagesOfPendingOperations) {
  engine.list_answer = inbox_page({7, 8, 9}, 40);
  engine.search_answer = inbox_page({8, 9}, 2);
  PendingOps::shared().add("pending-in-test",
                           pending::Bulk{{MessageRef{"acc", "INBOX", 8}, MessageRef{"acc", "INBOX", 9}}, bulk::Delete{}});

  const std::string list = R"({"accountId":"acc","folder":"INBOX"})";
  const std::string search = R"({"accountId":"acc","folder":"INBOX","query":"x"})";
  EXPECT_EQ(call("mail_list", list), resolved_behind(reply_of(inbox_page({7}, 38))));
  EXPECT_EQ(call("mail_search", search), resolved(reply_of(inbox_page({}, 0))));

  ASSERT_TRUE(take_op("pending-in-test"));
  EXPECT_EQ(call("mail_list", list), resolved_behind(reply_of(inbox_page({7, 8, 9}, 40))));
  EXPECT_EQ(call("mail_search", search), resolved(reply_of(inbox_page({8, 9}, 2))));
}

// A list's refreshed rows replace stored rows already on the screen; stored
// rows, search results and failures are waited for and go the ordinary way.
TEST_F(MailCommandsTest, OnlyARefreshedListIsAnsweredAsBehindWhatIsShown) {
  const std::string list = R"({"accountId":"acc","folder":"INBOX","opts":{"cachedOnly":true}})";
  MessagePage stored = inbox_page({7}, 1);
  stored.fromCache = true;
  engine.list_answer = stored;
  EXPECT_EQ(call("mail_list", list), resolved(reply_of(stored)));

  engine.list_answer = inbox_page({7}, 1);
  EXPECT_EQ(call("mail_list", list), resolved_behind(reply_of(inbox_page({7}, 1))));
  engine.search_answer = inbox_page({7}, 1);
  EXPECT_FALSE(call("mail_search", R"({"accountId":"acc","folder":"INBOX","query":"x"})").behind);
  engine.list_answer = command_error_new(ErrorCode::unreachable, "gone");
  EXPECT_FALSE(call("mail_list", list).behind);
}

}  // namespace
}  // namespace tw::testing
