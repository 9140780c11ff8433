// Sends cut short by kill -9 of the whole back end, at each step of their
// way to the server, then the next start: a delivered message gets its copy
// in Sent once its acceptance was heard (from the moment the reply is read),
// else it is offered as maybe sent; none comes back as an unsaved draft, and
// none is sent or stored twice. Each kill waits for the driver to say it
// reached the step.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "commands/live/driver_process.hpp"
#include "files/scratch_dir.hpp"
#include "records/records.hpp"
#include "support/polling.hpp"
#include "support/testbed.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

struct Phase {
  const char* point;
  // What the server has once the driver is killed there.
  bool delivered;
  // No acceptance was heard: the draft is offered as maybe sent, and Sent
  // gets no copy from us.
  bool maybe_sent;
};

// Seven steps, ten kills each.
constexpr Phase PHASES[] = {
    {"before-data", false, false},  {"during-data", false, false},           {"after-final-line", true, true},
    {"before-quit", true, false},   {"after-reply", true, false},            {"before-draft-deletion", true, false},
    {"after-append", true, false},
};
constexpr int RUNS = 10;

std::string subject_of(const Phase& phase, int run) { return std::string("Cut ") + phase.point + " " + std::to_string(run); }
std::string draft_id_of(int run) { return "draft-" + std::to_string(run); }

std::size_t sent_copies(const test::TestbedUser& user, const std::string& subject) {
  std::size_t count = 0;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(user.maildir / ".Sent" / sub, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Dovecot keeps the lines of a maildir file with bare LF.
      if (text.find("Subject: " + subject + "\n") != std::string::npos ||
          text.find("Subject: " + subject + "\r\n") != std::string::npos)
        ++count;
    }
  }
  return count;
}

std::size_t deliveries(const test::Testbed& bed, const test::TestbedUser& user, const std::string& subject) {
  std::size_t count = 0;
  for (const auto& message : bed.received())
    if (message.auth == user.name && message.data.find("Subject: " + subject + "\r\n") != std::string::npos) ++count;
  return count;
}

// A driver paused after its last line has written the message; the server
// files it once it gets to reading it, which on a loaded machine can come
// after the kill and after the test's first look for it. A kill at that step
// waits for the server's copy first: what the test finds afterwards then
// never depends on how soon the server ran.
::testing::AssertionResult server_has(const test::Testbed& bed, const test::TestbedUser& user,
                                      const std::string& subject) {
  // Each look reads every message the testbed took in: once every 20 ms.
  return test::came("the server's copy of \"" + subject + "\"",
                    [&] { return deliveries(bed, user, subject) > 0; }, test::POLL_LIMIT,
                    std::chrono::milliseconds(20));
}

// Whether the outbox holds a record that says the server accepted its message.
bool recorded_accepted(const fs::path& data) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "outbox", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string record;
    std::getline(in, record);
    if (record.find(R"("accepted":true)") != std::string::npos) return true;
  }
  return false;
}

bool lists_draft(const std::string& reply, const std::string& id) {
  return reply.find(R"("id":")" + id + R"(")") != std::string::npos;
}

class SendKillLive : public ::testing::TestWithParam<Phase> {};

TEST_P(SendKillLive, ASendCutShortIsFinishedAtTheNextStartAndNeverOfferedAsUnsaved) {
  const auto& bed = test::Testbed::get();
  std::size_t delivered_without_copy = 0, delivered_offered_unsaved = 0, twice = 0, kills = 0;

  {
    const Phase& phase = GetParam();
    const auto user = bed.add_user("cut");
    ScratchDir scratch;
    const fs::path data = scratch.path() / "data";
    std::string password;
    json::write_string(password, user.password);

    std::string account;
    for (int run = 0; run <= RUNS; ++run) {
      Driver driver(data, phase.point);
      int id = 0;
      if (run == 0) {
        const std::string added = driver.call(
            ++id, "accounts_add", account_input("Cut", user.name, user.password, bed.host, bed.imaps_port, bed.smtps_port));
        ASSERT_NE(added.find(R"("value":{"ok":true)"), std::string::npos) << added;
        account = field(added, {"value", "data", "id"});
      } else {
        // The password lived in the killed driver's memory only.
        const std::string set = driver.call(
            ++id, "accounts_set_password", R"({"id":")" + account + R"(","password":)" + password + "}");
        ASSERT_NE(set.find(R"("value":{"ok":true)"), std::string::npos) << set;

        // What the page finds at start, before any session was opened.
        const std::string subject = subject_of(phase, run - 1);
        const std::string draft = draft_id_of(run - 1);
        const std::string at_start = driver.call(++id, "drafts_pending", "{}");
        EXPECT_EQ(recorded_accepted(data), phase.delivered && !phase.maybe_sent) << subject;
        const std::string maybe_at_start = driver.call(++id, "drafts_maybe_sent", "{}");
        // flush_ops finishes what the cut send owes and waits for it.
        const int flush = ++id;
        ASSERT_EQ(driver.call(flush, "flush_ops", "{}"), R"({"id":)" + std::to_string(flush) + R"(,"ok":true,"value":null})");
        const std::string pending = driver.call(++id, "drafts_pending", "{}");
        const std::string maybe = driver.call(++id, "drafts_maybe_sent", "{}");

        const std::size_t delivered = deliveries(bed, user, subject);
        const std::size_t copies = sent_copies(user, subject);
        EXPECT_EQ(delivered, phase.delivered ? 1u : 0u) << subject;
        EXPECT_EQ(copies, phase.delivered && !phase.maybe_sent ? 1u : 0u) << subject;
        EXPECT_EQ(lists_draft(at_start, draft), !phase.delivered) << subject << "\n" << at_start;
        EXPECT_EQ(lists_draft(maybe_at_start, draft), phase.maybe_sent) << subject << "\n" << maybe_at_start;
        EXPECT_EQ(lists_draft(pending, draft), !phase.delivered) << subject << "\n" << pending;
        EXPECT_EQ(lists_draft(maybe, draft), phase.maybe_sent) << subject << "\n" << maybe;
        if (delivered > 0 && copies == 0 && !lists_draft(maybe, draft)) ++delivered_without_copy;
        if (delivered > 0 && (lists_draft(at_start, draft) || lists_draft(pending, draft))) ++delivered_offered_unsaved;
        if (delivered > 1 || copies > 1) ++twice;
      }
      if (run == RUNS) {
        EXPECT_EQ(driver.finish(), 0);
        break;
      }

      std::string draft = R"({"draft":{"id":")" + draft_id_of(run) + R"(","accountId":")" + account + R"(","from":)";
      json::write_string(draft, user.name);
      draft += R"(,"to":[)";
      json::write_string(draft, user.name);
      draft += R"(],"cc":[],"bcc":[],"subject":")" + subject_of(phase, run) +
               R"(","html":"<p>hello</p>","attachments":[],"updatedAt":0}})";
      const std::string sent = driver.call(++id, "mail_send", draft);
      ASSERT_FALSE(field(sent, {"value", "data", "opId"}).empty()) << sent;
      driver.send(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"flush_ops","args":{}})");
      ASSERT_TRUE(driver.wait_for(R"({"event":"paused","payload":")" + std::string(phase.point) + R"("})"));
      if (phase.delivered) {
        ASSERT_TRUE(server_has(bed, user, subject_of(phase, run)));
      }
      driver.kill9();
      ++kills;
    }
  }
  EXPECT_EQ(kills, static_cast<std::size_t>(RUNS));
  EXPECT_EQ(delivered_without_copy, 0u);
  EXPECT_EQ(delivered_offered_unsaved, 0u);
  EXPECT_EQ(twice, 0u);
}

// A port on the loopback that is taken but never listened on: a connection
// to it is refused at once, as by a server that is down.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no closed port");
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Killed once the last line went out, the next start finds the mail server
// out of reach: the draft is offered as maybe sent at once, and still after
// the finisher tried and failed, never as unsaved. The message went out
// once per kill; nothing sends it again.
TEST(SendKillUnreachable, AfterTheLastLineTheDraftIsOfferedAsMaybeSentWhileTheServerIsOutOfReach) {
  const auto& bed = test::Testbed::get();
  const auto user = bed.add_user("unheard");
  ScratchDir scratch;
  const fs::path data = scratch.path() / "data";
  const ClosedPort down;

  std::string account;
  {
    Driver driver(data);
    const std::string added = driver.call(
        1, "accounts_add", account_input("Unheard", user.name, user.password, bed.host, bed.imaps_port, bed.smtps_port));
    ASSERT_NE(added.find(R"("value":{"ok":true)"), std::string::npos) << added;
    account = field(added, {"value", "data", "id"});
    EXPECT_EQ(driver.finish(), 0);
  }
  // From here on the mailbox is out of reach; the submission server is not,
  // so each send gets its last line out.
  {
    const fs::path accounts = data / "accounts.json";
    std::ifstream in(accounts, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string moved =
        std::regex_replace(text, std::regex(R"("imapPort":\s*\d+)"), R"("imapPort":)" + std::to_string(down.port()));
    ASSERT_NE(moved, text);
    std::ofstream(accounts, std::ios::binary | std::ios::trunc) << moved;
  }

  // Storing the password through the commands would prove it against the
  // mailbox, which is out of reach: each driver starts with it instead.
  ::setenv("TARNWICK_IPC_PASSWORD", (account + "=" + user.password).c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("TARNWICK_IPC_PASSWORD"); }
  } unset;
  int offered_at_once = 0, offered_after_finisher = 0, offered_unsaved = 0;
  for (int run = 0; run <= RUNS; ++run) {
    Driver driver(data, "after-final-line");
    int id = 0;
    if (run > 0) {
      const std::string draft = draft_id_of(run - 1);
      const std::string subject = "Unheard " + std::to_string(run - 1);
      if (lists_draft(driver.call(++id, "drafts_maybe_sent", "{}"), draft)) ++offered_at_once;
      if (lists_draft(driver.call(++id, "drafts_pending", "{}"), draft)) ++offered_unsaved;
      // The finisher tries the mailbox and cannot reach it.
      const int flush = ++id;
      ASSERT_EQ(driver.call(flush, "flush_ops", "{}"), R"({"id":)" + std::to_string(flush) + R"(,"ok":true,"value":null})");
      if (lists_draft(driver.call(++id, "drafts_maybe_sent", "{}"), draft)) ++offered_after_finisher;
      if (lists_draft(driver.call(++id, "drafts_pending", "{}"), draft)) ++offered_unsaved;
      EXPECT_EQ(deliveries(bed, user, subject), 1u) << subject;
    }
    if (run == RUNS) {
      EXPECT_EQ(driver.finish(), 0);
      break;
    }
    std::string draft = R"({"draft":{"id":")" + draft_id_of(run) + R"(","accountId":")" + account + R"(","from":)";
    json::write_string(draft, user.name);
    draft += R"(,"to":[)";
    json::write_string(draft, user.name);
    draft += R"(],"cc":[],"bcc":[],"subject":"Unheard )" + std::to_string(run) +
             R"(","html":"<p>hello</p>","attachments":[],"updatedAt":0}})";
    const std::string sent = driver.call(++id, "mail_send", draft);
    ASSERT_FALSE(field(sent, {"value", "data", "opId"}).empty()) << sent;
    driver.send(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"flush_ops","args":{}})");
    ASSERT_TRUE(driver.wait_for(R"({"event":"paused","payload":"after-final-line"})"));
    ASSERT_TRUE(server_has(bed, user, "Unheard " + std::to_string(run)));
    driver.kill9();
  }
  EXPECT_EQ(offered_at_once, RUNS);
  EXPECT_EQ(offered_after_finisher, RUNS);
  EXPECT_EQ(offered_unsaved, 0);
}

// Files the delivered message in the user's Sent folder, as a server that
// files what it sends does. Written as the mail server's user, who owns the
// maildir: the server must be able to index what it finds there.
void file_in_sent(const test::TestbedUser& user, const std::string& name, const std::string& message) {
  struct stat owner {};
  ASSERT_EQ(::stat(user.maildir.c_str(), &owner), 0);
  const fs::path sent = user.maildir / ".Sent";
  const fs::path file = sent / "new" / name;
  for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(sent / sub);
  std::ofstream(file, std::ios::binary) << message;
  for (const fs::path& path : {sent, sent / "new", sent / "cur", sent / "tmp", file})
    ASSERT_EQ(::chown(path.c_str(), owner.st_uid, owner.st_gid), 0) << path;
}

std::size_t maildir_files_in(const fs::path& folder) {
  std::size_t count = 0;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder / sub, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      ++count;
  }
  return count;
}

bool outbox_names(const fs::path& data, const std::string& draft_id) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "outbox", ec))
    if (entry.path().stem() == draft_id) return true;
  return false;
}

// The draft of a send whose last line went unanswered is offered as maybe
// sent; the user rewrites it, and only then does the next session find the
// message in Sent, filed there by the server. The draft stays with every
// edit and keeps the notice through the finisher, a later autosave and a
// restart, until the user discards it or sends it again. Each start ends
// with kill -9: what counts is on disk before its reply.
TEST(SendKillRewritten, ADraftRewrittenUnderTheNoticeIsKeptWithEveryEdit) {
  const auto& bed = test::Testbed::get();
  const auto user = bed.add_user("rewritten");
  ScratchDir scratch;
  const fs::path data = scratch.path() / "data";

  std::string account;
  {
    Driver driver(data);
    const std::string added = driver.call(
        1, "accounts_add", account_input("Rewritten", user.name, user.password, bed.host, bed.imaps_port, bed.smtps_port));
    ASSERT_NE(added.find(R"("value":{"ok":true)"), std::string::npos) << added;
    account = field(added, {"value", "data", "id"});
    driver.kill9();
  }
  // Each start has the password at once: no session is opened before the
  // test asks for one.
  ::setenv("TARNWICK_IPC_PASSWORD", (account + "=" + user.password).c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("TARNWICK_IPC_PASSWORD"); }
  } unset;
  const auto draft_json = [&](const std::string& id, const std::string& subject, const std::string& html) {
    std::string draft = R"({"draft":{"id":")" + id + R"(","accountId":")" + account + R"(","from":)";
    json::write_string(draft, user.name);
    draft += R"(,"to":[)";
    json::write_string(draft, user.name);
    draft += R"(],"cc":[],"bcc":[],"subject":")" + subject + R"(","html":")" + html +
             R"(","attachments":[],"updatedAt":0}})";
    return draft;
  };
  const auto listed_with = [](const std::string& reply, const std::string& id, const std::string& text) {
    return lists_draft(reply, id) && reply.find(text) != std::string::npos;
  };

  int kept_with_edits = 0;
  for (int run = 0; run < RUNS; ++run) {
    SCOPED_TRACE(run);
    const std::string id = "rewritten-" + std::to_string(run);
    const std::string subject = "Rewritten " + std::to_string(run);
    const std::string edit = "<p>edit " + std::to_string(run) + "</p>";
    const std::string again = "<p>edit " + std::to_string(run) + " again</p>";
    {
      Driver driver(data, "after-final-line");
      const std::string sent = driver.call(1, "mail_send", draft_json(id, subject, "<p>hello</p>"));
      ASSERT_FALSE(field(sent, {"value", "data", "opId"}).empty()) << sent;
      driver.send(R"({"id":2,"cmd":"flush_ops","args":{}})");
      ASSERT_TRUE(driver.wait_for(R"({"event":"paused","payload":"after-final-line"})"));
      ASSERT_TRUE(server_has(bed, user, subject));
      driver.kill9();
    }
    std::string delivered;
    for (const auto& message : bed.received())
      if (message.auth == user.name && message.data.find("Subject: " + subject + "\r\n") != std::string::npos)
        delivered = message.data;
    ASSERT_FALSE(delivered.empty());
    file_in_sent(user, "filed-" + std::to_string(run), delivered);

    {
      Driver driver(data);
      ASSERT_TRUE(lists_draft(driver.call(1, "drafts_maybe_sent", "{}"), id));
      ASSERT_EQ(driver.call(2, "drafts_save_local", draft_json(id, subject, edit)),
                R"({"id":2,"ok":true,"value":{"ok":true,"data":true}})");
      // The finisher looks into Sent and finds the server's copy.
      ASSERT_EQ(driver.call(3, "flush_ops", "{}"), R"({"id":3,"ok":true,"value":null})");
      const std::string maybe = driver.call(4, "drafts_maybe_sent", "{}");
      const bool kept = listed_with(maybe, id, edit) && !lists_draft(driver.call(5, "drafts_pending", "{}"), id);
      EXPECT_TRUE(kept) << maybe;
      // An autosave after that still keeps the notice.
      ASSERT_EQ(driver.call(6, "drafts_save_local", draft_json(id, subject, again)),
                R"({"id":6,"ok":true,"value":{"ok":true,"data":true}})");
      EXPECT_TRUE(listed_with(driver.call(7, "drafts_maybe_sent", "{}"), id, again));
      driver.kill9();
      if (kept) ++kept_with_edits;
    }
    {
      Driver driver(data);
      EXPECT_TRUE(listed_with(driver.call(1, "drafts_maybe_sent", "{}"), id, again)) << "after a restart";
      const bool discard = run % 2 == 0;
      if (discard) {
        ASSERT_EQ(driver.call(2, "drafts_discard", draft_json(id, subject, again)),
                  R"({"id":2,"ok":true,"value":{"ok":true,"data":true}})");
      } else {
        const std::string sent = driver.call(2, "mail_send", draft_json(id, subject + " again", again));
        ASSERT_FALSE(field(sent, {"value", "data", "opId"}).empty()) << sent;
        ASSERT_EQ(driver.call(3, "flush_ops", "{}"), R"({"id":3,"ok":true,"value":null})");
        const auto done = std::find_if(driver.lines.begin(), driver.lines.end(),
                                       [](const std::string& line) { return line.find("opDone") != std::string::npos; });
        ASSERT_NE(done, driver.lines.end());
        EXPECT_NE(done->find(R"("ok":true)"), std::string::npos) << *done;
        EXPECT_EQ(sent_copies(user, subject + " again"), 1u);
      }
      EXPECT_FALSE(lists_draft(driver.call(4, "drafts_maybe_sent", "{}"), id));
      EXPECT_FALSE(lists_draft(driver.call(5, "drafts_pending", "{}"), id));
      EXPECT_FALSE(outbox_names(data, id));
      driver.kill9();
    }
    // The finisher made no copy of its own: the server's is the only one.
    EXPECT_EQ(sent_copies(user, subject), 1u);
    EXPECT_EQ(deliveries(bed, user, subject), 1u);
  }
  EXPECT_EQ(kept_with_edits, RUNS);
}

// The roads a user takes with a draft whose send got no answer to its last
// line while the server filed its own copy in Sent, one row each: the draft
// keeps the notice wherever it is kept (on this computer, in Drafts, opened
// again from there) and whatever the finisher finds, every edit stays, a
// second delivery comes only from a draft shown under the notice, and after
// a discard or a send nothing is left in the outbox.
enum class Road {
  local_save,
  server_save,
  both,
  reopened_from_drafts,
  resend_undone,
  resend_refused,
  resend_refused_settled,
  discard_reopened,
  closed_unedited,
  symlinked_record,
};

struct RoadRow {
  const char* name;
  Road road;
  // The step answers as saved.
  bool step_ok;
  bool notice_after_step;
  bool notice_after_finisher;
  bool notice_after_restart;
  std::size_t deliveries;
  // The server files its own copy in Sent: the finisher finds the message
  // went out. Without it the draft is settled as maybe sent first.
  bool filed = true;
};

constexpr RoadRow ROADS[] = {
    {"local save", Road::local_save, true, true, true, true, 1},
    {"server save", Road::server_save, true, true, true, true, 1},
    {"both", Road::both, true, true, true, true, 1},
    {"reopened from Drafts, sent again", Road::reopened_from_drafts, true, true, true, true, 2},
    {"resend with undo, then Undo", Road::resend_undone, true, true, true, true, 1},
    {"resend refused", Road::resend_refused, true, true, true, true, 1},
    {"resend refused once settled", Road::resend_refused_settled, true, true, true, true, 1, false},
    {"discarded under the id it reopened with", Road::discard_reopened, true, true, true, true, 1},
    {"closed without an edit", Road::closed_unedited, true, true, true, true, 1},
    // The mark cannot be written: the save says so, and the draft stays.
    {"record reached through a symlink", Road::symlinked_record, false, true, true, true, 1},
};

// The draft in a command's reply ("value":{"ok":true,"data":{...}}).
std::string reply_draft(const std::string& reply) {
  const std::size_t at = reply.find(R"("data":{)");
  if (at == std::string::npos || !reply.ends_with("}}")) return {};
  return reply.substr(at + 7, reply.size() - at - 7 - 2);
}

TEST(SendKillRoads, AMaybeSentDraftKeepsItsNoticeOnEveryRoad) {
  const auto& bed = test::Testbed::get();
  const auto user = bed.add_user("roads");
  ScratchDir scratch;
  const fs::path data = scratch.path() / "data";

  std::string account;
  {
    Driver driver(data);
    const std::string added = driver.call(
        1, "accounts_add", account_input("Roads", user.name, user.password, bed.host, bed.imaps_port, bed.smtps_port));
    ASSERT_NE(added.find(R"("value":{"ok":true)"), std::string::npos) << added;
    account = field(added, {"value", "data", "id"});
    driver.kill9();
  }
  ::setenv("TARNWICK_IPC_PASSWORD", (account + "=" + user.password).c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("TARNWICK_IPC_PASSWORD"); }
  } unset;
  const auto draft_json = [&](const std::string& id, const std::string& subject, const std::string& html,
                              const std::string& to) {
    std::string draft = R"({"id":")" + id + R"(","accountId":")" + account + R"(","from":)";
    json::write_string(draft, user.name);
    draft += R"(,"to":[)";
    json::write_string(draft, to);
    draft += R"(],"cc":[],"bcc":[],"subject":")" + subject + R"(","html":")" + html +
             R"(","attachments":[],"updatedAt":0})";
    return draft;
  };
  const auto args = [](const std::string& draft) { return R"({"draft":)" + draft + "}"; };
  const auto saved = [](const std::string& reply) { return reply.find(R"("value":{"ok":true)") != std::string::npos; };
  const auto notice = [](Driver& driver, int& id, const std::string& draft) {
    return lists_draft(driver.call(++id, "drafts_maybe_sent", "{}"), draft);
  };
  // Sends and waits for its outcome; whether it went out.
  const auto send_now = [](Driver& driver, int& id, const std::string& draft) {
    const std::string sent = driver.call(++id, "mail_send", R"({"draft":)" + draft + "}");
    const std::string op = field(sent, {"value", "data", "opId"});
    EXPECT_FALSE(op.empty()) << sent;
    const int flush = ++id;
    const std::string flushed = driver.call(flush, "flush_ops", "{}");
    EXPECT_EQ(flushed, R"({"id":)" + std::to_string(flush) + R"(,"ok":true,"value":null})");
    for (const auto& line : driver.lines)
      if (line.find("opDone") != std::string::npos && line.find(op) != std::string::npos)
        return line.find(R"("ok":true)") != std::string::npos;
    return false;
  };

  const auto flush = [](Driver& driver, int& n) {
    const int call = ++n;
    return driver.call(call, "flush_ops", "{}") == R"({"id":)" + std::to_string(call) + R"(,"ok":true,"value":null})";
  };

  int second_without_notice = 0;
  int row_number = 0;
  for (const RoadRow& row : ROADS) {
    SCOPED_TRACE(row.name);
    const std::string id = "road-" + std::to_string(++row_number);
    const std::string subject = std::string("Road ") + row.name;
    const std::string first = "<p>hello</p>";
    const std::string edit = "<p>edit " + std::to_string(row_number) + "</p>";
    const bool edited = row.road != Road::closed_unedited;
    const std::string kept = edited ? edit : first;
    std::string current = draft_json(id, subject, first, user.name);
    {
      Driver driver(data, "after-final-line");
      const std::string sent = driver.call(1, "mail_send", args(current));
      ASSERT_FALSE(field(sent, {"value", "data", "opId"}).empty()) << sent;
      driver.send(R"({"id":2,"cmd":"flush_ops","args":{}})");
      ASSERT_TRUE(driver.wait_for(R"({"event":"paused","payload":"after-final-line"})"));
      ASSERT_TRUE(server_has(bed, user, subject));
      driver.kill9();
    }
    for (const auto& message : bed.received())
      if (row.filed && message.auth == user.name &&
          message.data.find("Subject: " + subject + "\r\n") != std::string::npos)
        file_in_sent(user, "road-" + std::to_string(row_number), message.data);

    std::string copy;  // the server copy the user saved, as a MessageRef
    const std::string edited_draft = draft_json(id, subject, edit, user.name);
    const auto step = [&](Driver& driver, int& n) {
      switch (row.road) {
        case Road::local_save:
          current = edited_draft;
          return saved(driver.call(++n, "drafts_save_local", args(current)));
        case Road::both:
          if (!saved(driver.call(++n, "drafts_save_local", args(edited_draft)))) return false;
          [[fallthrough]];
        case Road::server_save:
        case Road::reopened_from_drafts:
        case Road::discard_reopened: {
          const std::string reply = driver.call(++n, "drafts_save_server", args(edited_draft));
          current = reply_draft(reply);
          const std::size_t at = reply.find(R"("serverRef":{)");
          if (at != std::string::npos) copy = reply.substr(at + 12, reply.find('}', at) - at - 11);
          return saved(reply) && !copy.empty();
        }
        case Road::resend_undone: {
          current = edited_draft;
          const std::string sent = driver.call(++n, "mail_send", args(current));
          const std::string undone = driver.call(
              ++n, "mail_undo", R"({"opId":")" + field(sent, {"value", "data", "opId"}) + R"("})");
          return saved(undone);
        }
        case Road::resend_refused:
        case Road::resend_refused_settled:
          current = edited_draft;
          return !send_now(driver, n, draft_json(id, subject, edit, "reject-data-554@example.org"));
        case Road::closed_unedited:
          return saved(driver.call(++n, "drafts_save_local", args(current)));
        case Road::symlinked_record: {
          const fs::path record = data / "outbox" / (id + ".send");
          const fs::path elsewhere = scratch.path() / (id + ".send");
          fs::rename(record, elsewhere);
          fs::create_symlink(elsewhere, record);
          current = edited_draft;
          return saved(driver.call(++n, "drafts_save_local", args(current)));
        }
      }
      return false;
    };

    {
      Driver driver(data);
      int n = 0;
      ASSERT_TRUE(notice(driver, n, id));
      const bool after_finisher = row.road == Road::resend_refused_settled;
      if (after_finisher) {
        ASSERT_TRUE(flush(driver, n));
      }
      EXPECT_EQ(step(driver, n), row.step_ok);
      EXPECT_EQ(notice(driver, n, id), row.notice_after_step);
      // The finisher finds the server's copy in Sent.
      ASSERT_TRUE(flush(driver, n));
      EXPECT_EQ(notice(driver, n, id), row.notice_after_finisher);
      driver.kill9();
    }
    {
      Driver driver(data);
      int n = 0;
      const std::string maybe = driver.call(++n, "drafts_maybe_sent", "{}");
      EXPECT_EQ(lists_draft(maybe, id), row.notice_after_restart) << maybe;
      EXPECT_NE(maybe.find(kept), std::string::npos) << "every edit kept\n" << maybe;
      if (row.road == Road::reopened_from_drafts || row.road == Road::discard_reopened) {
        const std::string opened = driver.call(++n, "drafts_open", R"({"message":)" + copy + "}");
        current = reply_draft(opened);
        EXPECT_EQ(field(opened, {"value", "data", "id"}), id) << opened;
        EXPECT_NE(current.find(edit), std::string::npos) << opened;
      }
      if (row.road == Road::reopened_from_drafts) {
        const bool shown = notice(driver, n, field(current, {"id"}));
        EXPECT_TRUE(send_now(driver, n, current));
        if (!shown) ++second_without_notice;
      } else {
        ASSERT_TRUE(saved(driver.call(++n, "drafts_discard", args(current))));
      }
      EXPECT_FALSE(notice(driver, n, id));
      EXPECT_FALSE(lists_draft(driver.call(++n, "drafts_pending", "{}"), id));
      ASSERT_TRUE(flush(driver, n));
      EXPECT_FALSE(outbox_names(data, id)) << "outbox left";
      driver.kill9();
    }
    EXPECT_EQ(deliveries(bed, user, subject), row.deliveries);
    EXPECT_EQ(maildir_files_in(user.maildir / ".Drafts"), 0u) << "a copy left in Drafts";
  }
  EXPECT_EQ(second_without_notice, 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, SendKillLive, ::testing::ValuesIn(PHASES), [](const auto& info) {
  std::string name = info.param.point;
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tw::testing
