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

#include "files/scratch_dir.hpp"
#include "records/records.hpp"
#include "support/testbed.hpp"

namespace tw::testing {
namespace {

// tarnwick-ipc as a child process with a pipe each way.
class Driver {
 public:
  explicit Driver(const std::filesystem::path& data_dir) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(TARNWICK_IPC, TARNWICK_IPC, data_dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = out[0];
  }
  ~Driver() {
    if (to_) std::fclose(to_);
    ::close(from_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
  }

  // The next output line; none at the end of the output or when no line
  // comes within a minute (a test waiting for a reply never hangs).
  std::optional<std::string> next_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[65536];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    lines.push_back(line);
    return line;
  }

  // Reads until the reply of call `id`; the events met on the way stay in
  // `lines`.
  std::string reply(int id) {
    const std::string head = R"({"id":)" + std::to_string(id) + ",";
    while (auto line = next_line())
      if (line->starts_with(head)) return *line;
    throw std::runtime_error("the driver ended before replying to call " + std::to_string(id));
  }

  std::string call(int id, const std::string& cmd, const std::string& args) {
    send(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    return reply(id);
  }

  bool seen(const std::string& needle) const {
    for (const auto& line : lines)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }

  // Waits until an output line holds `needle`.
  bool wait_for(const std::string& needle) {
    if (seen(needle)) return true;
    while (auto line = next_line())
      if (line->find(needle) != std::string::npos) return true;
    return false;
  }

  int finish() {
    std::fclose(to_);
    to_ = nullptr;
    while (next_line()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> lines;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::FILE* to_ = nullptr;
  int from_ = -1;
  std::string pending_;
};

// The value at a path of keys in a reply line.
std::string field(const std::string& line, std::initializer_list<std::string_view> path) {
  auto value = json::parse_ipc_value(line);
  if (!value) return {};
  const json::IpcValue* at = &value.value();
  for (auto key : path) {
    at = at->find(key);
    if (!at) return {};
  }
  return at->kind() == json::IpcValue::Kind::string ? at->text() : at->describe();
}

TEST(DriverLive, TheWholeRoadOfOneAccount) {
  const auto& bed = test::Testbed::get();
  const auto user = bed.add_user("driver");
  bed.fill(user, "INBOX", 20000);
  ScratchDir scratch;
  Driver driver(scratch.path() / "data");

  std::string input = R"({"input":{"name":"Driver","email":)";
  json::write_string(input, user.name);
  input += R"(,"password":)";
  json::write_string(input, user.password);
  input += R"(,"server":)";
  json::write(input, ServerSettings{bed.host, bed.imaps_port, Security::tls, bed.host, bed.smtps_port, Security::tls});
  input += "}}";
  const std::string added = driver.call(1, "accounts_add", input);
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
  // the new-mail sink gets it.
  bed.fill(user, "INBOX", 1, 7);
  EXPECT_TRUE(driver.wait_for(R"("type":"newMail")"));
  EXPECT_TRUE(driver.wait_for(R"({"event":"new-mail","payload":{"accountId":")" + account));

  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tw::testing
