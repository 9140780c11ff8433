// The driver started on a data directory where something else has put a
// FIFO, a link to /dev/zero, an oversize file, a file one byte under its cap
// or one that keeps growing in place of one of the program's files: it
// answers the page's first calls and quits, sets the file aside (a cache is
// rebuilt over it, anything else stays as it is), holds no more memory than
// without it (or than the file's cap, read once), deletes no draft and sends
// nothing.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "commands/live/driver_process.hpp"
#include "files/scratch_dir.hpp"
#include "records/records.hpp"
#include "store/file_key.hpp"
#include "store/read_limits.hpp"
#include "support/testbed.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

enum class Plant { nothing, fifo, dev_zero, hundred_mb_line, under_cap, growing };

struct Where {
  const char* what;
  // The file below the data directory, given the account's key.
  std::function<fs::path(const std::string& account_key)> file;
  // A call that reads it, besides drafts_pending and mail_list.
  const char* reader;
  // Whether mail_list still lists the account's mail.
  bool listed;
  // A cache is written anew over what was set aside; other files stay.
  bool rebuilt;
  // The most its reader takes (store/read_limits.hpp).
  std::size_t cap;
};

const Where SEND_RECORD{"an outbox send record", [](const std::string&) { return fs::path("outbox/planted.send"); },
                        "drafts_maybe_sent", true, false, SEND_RECORD_FILE_LIMIT};
const Where MOVE_RECORD{"the account's move record",
                        [](const std::string& key) { return fs::path("cache") / key / "moves.json"; }, "mail_folders",
                        true, false, MOVES_FILE_LIMIT};
const Where ACCOUNTS{"accounts.json", [](const std::string&) { return fs::path("accounts.json"); }, "accounts_list",
                     false, false, ACCOUNTS_FILE_LIMIT};
const Where SETTINGS{"settings.json", [](const std::string&) { return fs::path("settings.json"); }, "settings_get",
                     true, false, SETTINGS_FILE_LIMIT};
const Where CONTACTS{"contacts.json", [](const std::string&) { return fs::path("contacts.json"); },
                     "contacts_suggest", true, false, CONTACTS_FILE_LIMIT};
const Where DRAFT{"a draft", [](const std::string&) { return fs::path("drafts") / (safe_file_key("planted") + ".json"); },
                  "drafts_pending", true, false, DRAFT_FILE_LIMIT};
const Where FOLDER_CACHE{"the INBOX cache",
                         [](const std::string& key) {
                           return fs::path("cache") / key / "folders" / (safe_file_key("INBOX") + ".json");
                         },
                         "mail_list", true, true, FOLDER_CACHE_FILE_LIMIT};
const Where BODY_CACHE{"the body of INBOX's message 3",
                       [](const std::string& key) {
                         return fs::path("cache") / key / "bodies" / safe_file_key("INBOX") / "3.json";
                       },
                       "mail_get", true, true, BODY_CACHE_FILE_LIMIT};

struct Case {
  Plant plant;
  const Where* where;
};

const Case CASES[] = {
    {Plant::nothing, &SEND_RECORD},
    {Plant::fifo, &SEND_RECORD},
    {Plant::dev_zero, &SEND_RECORD},
    {Plant::hundred_mb_line, &SEND_RECORD},
    {Plant::fifo, &MOVE_RECORD},
    {Plant::dev_zero, &MOVE_RECORD},
    {Plant::fifo, &ACCOUNTS},
    {Plant::dev_zero, &ACCOUNTS},
    {Plant::fifo, &SETTINGS},
    {Plant::dev_zero, &SETTINGS},
    {Plant::fifo, &CONTACTS},
    {Plant::dev_zero, &CONTACTS},
    {Plant::fifo, &DRAFT},
    {Plant::dev_zero, &DRAFT},
    {Plant::fifo, &FOLDER_CACHE},
    {Plant::dev_zero, &FOLDER_CACHE},
    {Plant::growing, &DRAFT},
    {Plant::under_cap, &DRAFT},
    {Plant::under_cap, &BODY_CACHE},
    {Plant::under_cap, &SEND_RECORD},
};

const char* name_of(Plant plant) {
  switch (plant) {
    case Plant::nothing: return "nothing";
    case Plant::fifo: return "a FIFO";
    case Plant::dev_zero: return "a link to /dev/zero";
    case Plant::hundred_mb_line: return "100 MB without a line feed";
    case Plant::under_cap: return "a file one byte under its cap";
    case Plant::growing: return "a file growing while it is read";
  }
  return "";
}

void plant(Plant what, const fs::path& path, std::size_t cap) {
  fs::create_directories(path.parent_path());
  std::error_code ignored;
  fs::remove(path, ignored);
  switch (what) {
    case Plant::nothing: return;
    case Plant::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); return;
    case Plant::dev_zero: fs::create_symlink("/dev/zero", path); return;
    case Plant::hundred_mb_line: {
      std::ofstream out(path, std::ios::binary);
      const std::string block(1 << 20, 'x');
      for (int i = 0; i < 100; ++i) out << block;
      return;
    }
    case Plant::under_cap:
    case Plant::growing: {
      std::ofstream(path, std::ios::binary).put('x');
      if (what == Plant::under_cap) fs::resize_file(path, cap - 1);
      return;
    }
  }
}

// Grows the file again and again from nothing to twice its cap while it
// lives, so that a reader opens it now within the cap, now past it, and
// sees it grow (or cut short) while it reads.
class Grower {
 public:
  Grower(const fs::path& path, std::size_t cap) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    thread_ = std::thread([this, cap] {
      while (!stop_) {
        for (std::size_t size = 0; size <= 2 * cap && !stop_; size += cap / 16) {
          EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(size)), 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
  }
  ~Grower() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  Grower(const Grower&) = delete;
  Grower& operator=(const Grower&) = delete;

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string draft_json(const std::string& id, const std::string& account, const std::string& address) {
  std::string draft = R"({"draft":{"id":")" + id + R"(","accountId":")" + account + R"(","from":)";
  json::write_string(draft, address);
  draft += R"(,"to":[)";
  json::write_string(draft, address);
  draft += R"(],"cc":[],"bcc":[],"subject":"Planted","html":"<p>kept</p>","attachments":[],"updatedAt":0}})";
  return draft;
}

bool ok(const std::string& reply) { return reply.find(R"("value":{"ok":true)") != std::string::npos; }

TEST(PlantedFilesLive, TheDriverAnswersAndQuitsKeepsTheDraftsAndSendsNothing) {
  const auto& bed = test::Testbed::get();
  const auto user = bed.add_user("planted");
  bed.fill(user, "INBOX", 3);
  ScratchDir scratch;
  const fs::path prepared = scratch.path() / "prepared";

  // One data directory as the program leaves it: the account, its folders
  // and the INBOX cache, the contacts of a past send, two drafts.
  std::string account;
  {
    Driver driver(prepared);
    const std::string added = driver.call(
        1, "accounts_add", account_input("Planted", user.name, user.password, bed.host, bed.imaps_port, bed.smtps_port));
    ASSERT_TRUE(ok(added)) << added;
    account = field(added, {"value", "data", "id"});
    ASSERT_TRUE(ok(driver.call(2, "mail_folders", R"({"accountId":")" + account + R"("})")));
    ASSERT_TRUE(ok(driver.call(3, "mail_list", R"({"accountId":")" + account + R"(","folder":"INBOX"})")));
    ASSERT_TRUE(ok(driver.call(4, "drafts_save_local", draft_json("kept", account, user.name))));
    ASSERT_TRUE(ok(driver.call(5, "drafts_save_local", draft_json("planted", account, user.name))));
    EXPECT_EQ(driver.finish(), 0);
  }
  const std::string key = safe_file_key(account);
  ASSERT_TRUE(fs::is_regular_file(prepared / FOLDER_CACHE.file(key)));
  const std::string in_account = R"({"accountId":")" + account + R"(")";
  const std::string password_entry = account + "=" + user.password;
  ASSERT_EQ(::setenv("TARNWICK_IPC_PASSWORD", password_entry.c_str(), 1), 0);

  // The sanitizer keeps freed blocks aside (its quarantine, 256 MiB), which
  // the program no longer holds: a file read twice, one read after the
  // other, would count twice. Blocks larger than 16 MiB are let go at once.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string sanitizer_options = sanitizer == nullptr ? "" : sanitizer;
  ASSERT_EQ(::setenv("ASAN_OPTIONS", (sanitizer_options + ":quarantine_size_mb=16").c_str(), 1), 0);

  std::size_t unplanted_peak = 0;
  for (const auto& c : CASES) {
    SCOPED_TRACE(std::string(name_of(c.plant)) + " as " + c.where->what);
    const fs::path data = scratch.path() / "run";
    fs::remove_all(data);
    fs::copy(prepared, data, fs::copy_options::recursive);
    const fs::path planted = data / c.where->file(key);
    plant(c.plant, planted, c.where->cap);
    struct stat before {};
    const bool there = ::lstat(planted.c_str(), &before) == 0;
    std::optional<Grower> grower;
    if (c.plant == Plant::growing) grower.emplace(planted, c.where->cap);

    Driver driver(data);
    const std::string pending = driver.call(1, "drafts_pending", "{}");
    EXPECT_TRUE(pending.find(R"("id":"kept")") != std::string::npos) << pending.substr(0, 300);
    const std::string listed = driver.call(2, "mail_list", in_account + R"(,"folder":"INBOX"})");
    if (c.where->listed) {
      EXPECT_TRUE(ok(listed)) << listed.substr(0, 300);
      EXPECT_NE(listed.find(R"("uid":3)"), std::string::npos) << listed.substr(0, 300);
    } else {
      EXPECT_NE(listed.find(R"("value":{"ok":false,"error":"storage")"), std::string::npos) << listed;
      EXPECT_NE(listed.find(R"("kind":"notAFile")"), std::string::npos) << listed;
    }
    std::string args = in_account + "}";
    if (std::string_view(c.where->reader) == "mail_list") args = in_account + R"(,"folder":"INBOX"})";
    if (std::string_view(c.where->reader) == "contacts_suggest") args = R"({"query":"plant"})";
    if (std::string_view(c.where->reader) == "mail_get")
      args = R"({"message":)" + in_account + R"(,"folder":"INBOX","uid":3}})";
    if (std::string_view(c.where->reader).starts_with("drafts_") || std::string_view(c.where->reader) == "accounts_list" ||
        std::string_view(c.where->reader) == "settings_get")
      args = "{}";
    const std::string read = driver.call(3, c.where->reader, args);
    EXPECT_EQ(read.find(R"("ok":false)"), read.find(R"("ok":false,"error":"storage")")) << read.substr(0, 300);
    const std::size_t peak = driver.peak_memory_kib();
    EXPECT_EQ(driver.finish(), 0);
    grower.reset();

    if (c.plant == Plant::nothing) {
      unplanted_peak = peak;
    } else {
      // Reading a planted file whole would hold at least 100 MB; one within
      // its cap, or growing, costs at most the cap, read once.
      const bool read = c.plant == Plant::under_cap || c.plant == Plant::growing;
      const std::size_t allowed_kib = (read ? c.where->cap / 1024 : 0) + 64 * 1024;
      EXPECT_LT(peak, unplanted_peak + allowed_kib) << "peak " << peak << " KiB, without: " << unplanted_peak;
      struct stat after {};
      ASSERT_TRUE(there);
      ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
      if (c.where->rebuilt) {
        EXPECT_TRUE(S_ISREG(after.st_mode));
      } else {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
      }
    }
    EXPECT_TRUE(fs::is_regular_file(data / "drafts" / (safe_file_key("kept") + ".json")));
  }
  ::unsetenv("TARNWICK_IPC_PASSWORD");
  if (sanitizer == nullptr) {
    ::unsetenv("ASAN_OPTIONS");
  } else {
    ::setenv("ASAN_OPTIONS", sanitizer_options.c_str(), 1);
  }
  for (const auto& message : bed.received()) EXPECT_NE(message.auth, user.name);
}

}  // namespace
}  // namespace tw::testing
