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
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/live/driver_process.hpp"
#include "files/scratch_dir.hpp"
#include "records/records.hpp"
#include "support/fault_proxy.hpp"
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

// The input ends with the connections of three accounts open, two of them
// through a link that has slowed to a byte a second: the quit gives up on
// their logouts (3 s for the first, the rest of its 5 s for the second), so
// their watchers are mid-read and the third account's pooled session is
// still open when it is over, as the program's quit may leave them. The
// driver then ends as the program does, cleanly: under the sanitizers,
// nothing a connection uses is freed before it.
TEST(DriverLive, QuitsCleanlyWhileConnectionsAreMidRead) {
  const auto& bed = test::Testbed::get();
  test::FaultProxy proxy(bed.host, bed.imap_port, test::TlsFiles{bed.server_cert, bed.server_key});
  ScratchDir scratch;
  Driver driver(scratch.path() / "data");
  int id = 0;
  std::vector<std::string> accounts;
  const std::pair<const char*, std::uint16_t> servers[] = {
      {"Slowed", proxy.port()}, {"Slowed too", proxy.port()}, {"Answering", bed.imaps_port}};
  for (const auto& [name, port] : servers) {
    const auto user = bed.add_user("quit");
    bed.fill(user, "INBOX", 100);
    const std::string added =
        driver.call(++id, "accounts_add", account_input(name, user.name, user.password, bed.host, port, bed.smtps_port));
    ASSERT_NE(added.find(R"("value":{"ok":true)"), std::string::npos) << added;
    accounts.push_back(field(added, {"value", "data", "id"}));
  }
  for (const auto& account : accounts)
    ASSERT_TRUE(driver.wait_for(R"({"event":"watching","payload":")" + account + R"("})"));

  // Many calls at once on every account's pooled session; replies come in
  // any order.
  const int before = id;
  for (int uid = 100; uid > 80; --uid) {
    for (const auto& account : accounts) {
      const std::string in_account = R"("accountId":")" + account + R"(")";
      driver.send(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"mail_list","args":{)" + in_account +
                  R"(,"folder":"INBOX"}})");
      driver.send(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"mail_get","args":{"message":{)" + in_account +
                  R"(,"folder":"INBOX","uid":)" + std::to_string(uid) + "}}}");
    }
  }
  for (int answered = before; answered < id;) {
    const auto line = driver.next_line();
    ASSERT_TRUE(line) << "the driver ended before every call was answered";
    if (!line->starts_with(R"({"id":)")) continue;
    ++answered;
    EXPECT_NE(line->find(R"("value":{"ok":true)"), std::string::npos) << line->substr(0, 300);
  }

  proxy.pace(1, std::chrono::seconds(1));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tw::testing
