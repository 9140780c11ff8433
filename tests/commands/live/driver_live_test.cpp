// The headless driver end to end on the testbed: one account through the
// whole road of the page (folders, lists, search, opening, flags, deletion
// with undo and committed, sending, new mail seen by the watcher, flush)
// and the quit order when the input ends.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/live/driver_process.hpp"
#include "files/scratch_dir.hpp"
#include "records/records.hpp"
#include "support/testbed.hpp"

namespace tw::testing {
namespace {

TEST(DriverLive, TheWholeRoadOfOneAccount) {
  const auto& bed = test::Testbed::get();
  const auto user = bed.add_user("driver");
  bed.fill(user, "INBOX", 20000);
  ScratchDir scratch;
  Driver driver(scratch.path() / "data");

  const std::string added = driver.call(
      1, "accounts_add", account_input("Driver", user.name, user.password, bed.host, bed.imaps_port, bed.smtps_port));
  ASSERT_NE(added.find(R"("value":{"ok":true)"), std::string::npos) << added;
  const std::string account = field(added, {"value", "data", "id"});
  const std::string in_account = R"("accountId":")" + account + R"(")";

  const std::string folders = driver.call(2, "mail_folders", "{" + in_account + "}");
  EXPECT_NE(folders.find(R"({"path":"INBOX")"), std::string::npos) << folders.substr(0, 300);

  const std::string first = driver.call(3, "mail_list", "{" + in_account + R"(,"folder":"INBOX"})");
  ASSERT_NE(first.find(R"("value":{"ok":true)"), std::string::npos) << first.substr(0, 300);
  EXPECT_EQ(field(first, {"value", "data", "total"}), "integer `20000`");
  EXPECT_EQ(field(first, {"value", "data", "hasMore"}), "boolean `true`");

  const std::string older =
      driver.call(4, "mail_list", "{" + in_account + R"(,"folder":"INBOX","opts":{"before":19951}})");
  EXPECT_NE(older.find(R"("value":{"ok":true)"), std::string::npos) << older.substr(0, 300);
  EXPECT_NE(older.find(R"("uid":19901)"), std::string::npos);

  const std::string found = driver.call(5, "mail_search", "{" + in_account + R"(,"folder":"INBOX","query":"a"})");
  EXPECT_NE(found.find(R"("value":{"ok":true)"), std::string::npos) << found.substr(0, 300);

  const std::string ref = R"({"accountId":")" + account + R"(","folder":"INBOX","uid":20000})";
  const std::string opened = driver.call(6, "mail_get", R"({"message":)" + ref + "}");
  EXPECT_NE(opened.find(R"("value":{"ok":true,"data":{"accountId")"), std::string::npos) << opened.substr(0, 300);

  EXPECT_NE(driver.call(7, "mail_bulk", R"({"messages":[)" + ref + R"(],"action":{"kind":"flagged","value":true}})")
                .find(R"("value":{"ok":true,"data":{"opId":"","delayMs":0}})"),
            std::string::npos);

  const std::string deleted =
      driver.call(8, "mail_bulk", R"({"messages":[)" + ref + R"(],"action":{"kind":"delete"}})");
  const std::string op = field(deleted, {"value", "data", "opId"});
  ASSERT_FALSE(op.empty()) << deleted;
  EXPECT_EQ(driver.call(9, "mail_undo", R"({"opId":")" + op + R"("})"),
            R"({"id":9,"ok":true,"value":{"ok":true,"data":{}}})");

  const std::string again =
      driver.call(10, "mail_bulk", R"({"messages":[)" + ref + R"(],"action":{"kind":"delete"}})");
  const std::string committed = field(again, {"value", "data", "opId"});
  EXPECT_EQ(driver.call(11, "flush_ops", "{}"), R"({"id":11,"ok":true,"value":null})");
  EXPECT_TRUE(driver.wait_for(R"("type":"opDone","opId":")" + committed + R"(","kind":"bulk","ok":true)"));

  std::string draft = R"({"draft":{"id":"d-1","accountId":")" + account + R"(","from":)";
  json::write_string(draft, user.name);
  draft += R"(,"to":[)";
  json::write_string(draft, user.name);
  draft += R"(],"cc":[],"bcc":[],"subject":"Driver test","html":"<p>hello</p>","attachments":[],"updatedAt":0}})";
  const std::string sent = driver.call(12, "mail_send", draft);
  const std::string send_op = field(sent, {"value", "data", "opId"});
  ASSERT_FALSE(send_op.empty()) << sent;
  EXPECT_EQ(driver.call(13, "flush_ops", "{}"), R"({"id":13,"ok":true,"value":null})");
  EXPECT_TRUE(driver.wait_for(R"("type":"opDone","opId":")" + send_op + R"(","kind":"send","ok":true)"));

  bool submitted = false;
  for (const auto& message : bed.received())
    if (message.auth == user.name && message.data.find("Subject: Driver test") != std::string::npos) submitted = true;
  EXPECT_TRUE(submitted);

  // The account's watcher, started by accounts_add, reports new mail, and
  // the new-mail sink gets it. Mail already there when the watcher first
  // selected INBOX is not new to it: on a loaded machine its first SELECT of
  // 20000 messages can end after the send above, so the new message comes
  // once it watches.
  ASSERT_TRUE(driver.wait_for(R"({"event":"watching","payload":")" + account + R"("})"));
  bed.fill(user, "INBOX", 1, 7);
  EXPECT_TRUE(driver.wait_for(R"("type":"newMail")"));
  EXPECT_TRUE(driver.wait_for(R"({"event":"new-mail","payload":{"accountId":")" + account));

  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tw::testing
