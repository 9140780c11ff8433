// The driver started on a data directory where something else has put a
// FIFO, a link to /dev/zero, an oversize file, a file one byte under its cap
// or one that keeps growing in place of one of the program's files: it
// answers the page's first calls and quits, sets the file aside (a cache is
// rebuilt over it, anything else stays as it is), holds no more memory than
// without it (or than the file's cap, read once), deletes no draft and sends
// nothing. The same for an attachment's path, picked or named by a draft
// file: the send fails naming the file, and nothing else waits for it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

// One place to plant a file, with the call that reads it and what the driver should do afterwards.
// The test loop works from these fields alone, so a new place needs a constant here and rows in
// CASES.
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

// The name follows the outbox's pattern of draft id plus ".send", so the record stands for the
// draft "planted". `file` ignores the account key here because the outbox lies directly below the
// data directory.
const Where SEND_RECORD{"an outbox send record", [](const std::string&) { return fs::path("outbox/planted.send"); },
                        "drafts_maybe_sent", true, false, SEND_RECORD_FILE_LIMIT};
const Where MOVE_RECORD{"the account's move record",
                        [](const std::string& key) { return fs::path("cache") / key / "moves.json"; }, "mail_folders",
                        true, false, MOVES_FILE_LIMIT};
// The one place with `listed` false: mail_list cannot find the account without this file, so the
// test expects a storage error of kind notAFile from it. That kind fits the FIFO and the /dev/zero
// link, the two plants CASES pairs with it.
const Where ACCOUNTS{"accounts.json", [](const std::string&) { return fs::path("accounts.json"); }, "accounts_list",
                     false, false, ACCOUNTS_FILE_LIMIT};
const Where SETTINGS{"settings.json", [](const std::string&) { return fs::path("settings.json"); }, "settings_get",
                     true, false, SETTINGS_FILE_LIMIT};
const Where CONTACTS{"contacts.json", [](const std::string&) { return fs::path("contacts.json"); },
                     "contacts_suggest", true, false, CONTACTS_FILE_LIMIT};
// prepare_data saves a draft with the id "planted", so this plant replaces a real draft file. The
// draft "kept" lies beside it and must still be listed and still be on disk.
const Where DRAFT{"a draft", [](const std::string&) { return fs::path("drafts") / (safe_file_key("planted") + ".json"); },
                  "drafts_pending", true, false, DRAFT_FILE_LIMIT};
const Where FOLDER_CACHE{"the INBOX cache",
                         [](const std::string& key) {
                           return fs::path("cache") / key / "folders" / (safe_file_key("INBOX") + ".json");
                         },
                         "mail_list", true, true, FOLDER_CACHE_FILE_LIMIT};
// The 3 in the file name is the uid that the test's mail_get asks for. Both have to change
// together, or the call would read another body and never meet the plant.
const Where BODY_CACHE{"the body of INBOX's message 3",
                       [](const std::string& key) {
                         return fs::path("cache") / key / "bodies" / safe_file_key("INBOX") / "3.json";
                       },
                       "mail_get", true, true, BODY_CACHE_FILE_LIMIT};

struct Case {
  Plant plant;
  const Where* where;
};

// The row without a plant must come first: its peak memory is the baseline for every later row.
// Were it moved down, the rows before it would be measured against a baseline of zero.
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

// Puts the plant in place of whatever is at `path`, making the folders above it when they are
// missing. It returns void because ASSERT_EQ needs that; a failed mkfifo leaves only this
// function, and the test notices later through its `there` flag.
void plant(Plant what, const fs::path& path, std::size_t cap) {
  fs::create_directories(path.parent_path());
  std::error_code ignored;
  // The old file has to go first: mkfifo and create_symlink both fail on a name that exists.
  fs::remove(path, ignored);
  switch (what) {
    case Plant::nothing: return;
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
    // without end.
    case Plant::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); return;
    case Plant::dev_zero: fs::create_symlink("/dev/zero", path); return;
    case Plant::hundred_mb_line: {
      std::ofstream out(path, std::ios::binary);
      // One block is 1 MiB, so the hundred written below make 104,857,600 bytes with no line feed
      // for a line reader to stop at.
      const std::string block(1 << 20, 'x');
      for (int i = 0; i < 100; ++i) out << block;
      return;
    }
    case Plant::under_cap:
    case Plant::growing: {
      // The temporary stream is closed at the end of this statement, so the byte is in the file
      // before resize_file runs. The rest of an under_cap file reads as zero bytes: a cap of 1000
      // gives one 'x' and 998 zeros, which is no JSON.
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
  // Opens without O_CREAT, so plant() must have made the file already. O_CLOEXEC keeps the
  // descriptor out of the driver, which is started while this object lives.
  Grower(const fs::path& path, std::size_t cap) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    thread_ = std::thread([this, cap] {
      while (!stop_) {
        // Each sweep takes 33 sizes when the cap divides by 16: with a cap of 1600 they are 0,
        // 100, 200 up to 3200, the first 17 within the cap and the other 16 past it. The cap must
        // be at least 16, or the step would be zero and the size would never move.
        for (std::size_t size = 0; size <= 2 * cap && !stop_; size += cap / 16) {
          EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(size)), 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
  }
  // The thread is joined before the descriptor is closed, so no ftruncate can run on a closed or
  // reused number.
  ~Grower() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // The thread holds `this`, so the object must stay where it was built. The test therefore
  // constructs it in place with optional::emplace.
  Grower(const Grower&) = delete;
  Grower& operator=(const Grower&) = delete;

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A draft as its file holds it; `attached`, when given, is the path of its
// one attachment, named "<its file name>.pdf".
std::string draft_object(const std::string& id, const std::string& account, const std::string& address,
                         const std::optional<fs::path>& attached = std::nullopt) {
  // `id` and `account` go in unescaped, so they must hold nothing that JSON would escape. The
  // address and the paths go through write_string.
  std::string draft = R"({"id":")" + id + R"(","accountId":")" + account + R"(","from":)";
  json::write_string(draft, address);
  draft += R"(,"to":[)";
  json::write_string(draft, address);
  draft += R"(],"cc":[],"bcc":[],"subject":"Planted","html":"<p>kept</p>","attachments":[)";
  if (attached) {
    draft += R"({"filename":)";
    json::write_string(draft, attached->filename().string() + ".pdf");
    // The size is always given as 1, whatever the path leads to by then; it matches the one-byte
    // file that the attachment test starts from.
    draft += R"(,"size":1,"path":)";
    json::write_string(draft, attached->string());
    draft += "}";
  }
  draft += R"(],"updatedAt":0})";
  return draft;
}

std::string draft_json(const std::string& id, const std::string& account, const std::string& address,
                       const std::optional<fs::path>& attached = std::nullopt) {
  return R"({"draft":)" + draft_object(id, account, address, attached) + "}";
}

// Looks at the inner result, not at the reply's own flag. A reply such as
// {"id":2,"ok":true,"value":{"ok":false, ...}} was answered, but its command failed, and a search
// for "ok":true alone would accept it.
bool ok(const std::string& reply) { return reply.find(R"("value":{"ok":true)") != std::string::npos; }

// One data directory as the program leaves it: the account, its folders
// and the INBOX cache, two drafts. Gives the account's id.
std::string prepare_data(const test::Testbed& bed, const test::TestbedUser& user, const fs::path& prepared) {
  // The driver has to finish before the directory is used further: callers copy it or start
  // another driver on it, and finish() returns only once this process has exited.
  Driver driver(prepared);
  const std::string added = driver.call(
      1, "accounts_add", account_input("Planted", user.name, user.password, bed.host, bed.imaps_port, bed.smtps_port));
  EXPECT_TRUE(ok(added)) << added;
  const std::string account = field(added, {"value", "data", "id"});
  EXPECT_TRUE(ok(driver.call(2, "mail_folders", R"({"accountId":")" + account + R"("})")));
  // This listing leaves the INBOX cache on disk, which the first test checks for before it plants
  // anything over it.
  EXPECT_TRUE(ok(driver.call(3, "mail_list", R"({"accountId":")" + account + R"(","folder":"INBOX"})")));
  EXPECT_TRUE(ok(driver.call(4, "drafts_save_local", draft_json("kept", account, user.name))));
  EXPECT_TRUE(ok(driver.call(5, "drafts_save_local", draft_json("planted", account, user.name))));
  EXPECT_EQ(driver.finish(), 0);
  return account;
}

TEST(PlantedFilesLive, TheDriverAnswersAndQuitsKeepsTheDraftsAndSendsNothing) {
  const auto& bed = test::Testbed::get();
  const auto user = bed.add_user("planted");
  bed.fill(user, "INBOX", 3);
  ScratchDir scratch;
  const fs::path prepared = scratch.path() / "prepared";
  const std::string account = prepare_data(bed, user, prepared);
  ASSERT_FALSE(account.empty());
  const std::string key = safe_file_key(account);
  ASSERT_TRUE(fs::is_regular_file(prepared / FOLDER_CACHE.file(key)));
  // Left without its closing brace on purpose, so that each call can add its own fields before
  // closing the object.
  const std::string in_account = R"({"accountId":")" + account + R"(")";
  const std::string password_entry = account + "=" + user.password;
  // The variable must be set before a Driver is built, since the child takes its environment at
  // the fork. The entry has the form account id, "=", password.
  ASSERT_EQ(::setenv("TARNWICK_IPC_PASSWORD", password_entry.c_str(), 1), 0);

  // The sanitizer keeps freed blocks aside (its quarantine, 256 MiB), which
  // the program no longer holds: a file read twice, one read after the
  // other, would count twice. Blocks larger than 16 MiB are let go at once.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // Copied into a string before setenv, which may invalidate the pointer from getenv. After this,
  // `sanitizer` serves only to tell whether the variable was set at all.
  const std::string sanitizer_options = sanitizer == nullptr ? "" : sanitizer;
  // Appended last, so it overrides a quarantine size that the caller's own options may already
  // hold.
  ASSERT_EQ(::setenv("ASAN_OPTIONS", (sanitizer_options + ":quarantine_size_mb=16").c_str(), 1), 0);

  std::size_t unplanted_peak = 0;
  for (const auto& c : CASES) {
    SCOPED_TRACE(std::string(name_of(c.plant)) + " as " + c.where->what);
    const fs::path data = scratch.path() / "run";
    // Each row starts from a fresh copy, because the run before may have rebuilt or changed files.
    // Removing a planted link removes the link itself, not /dev/zero.
    fs::remove_all(data);
    fs::copy(prepared, data, fs::copy_options::recursive);
    const fs::path planted = data / c.where->file(key);
    plant(c.plant, planted, c.where->cap);
    struct stat before {};
    // lstat looks at the link itself and opens nothing, so a FIFO cannot block the test here. For
    // the row without a plant the file may be absent, and `there` is then not used.
    const bool there = ::lstat(planted.c_str(), &before) == 0;
    std::optional<Grower> grower;
    // Started after the lstat and before the driver, so the file is already changing when the
    // driver first opens it. Resizing keeps the inode and the mode, so the comparison below still
    // holds.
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
    // The account alone suits mail_folders; the other readers get their own arguments in the lines
    // that follow. A new reader needs a line here unless the account is all it takes.
    std::string args = in_account + "}";
    if (std::string_view(c.where->reader) == "mail_list") args = in_account + R"(,"folder":"INBOX"})";
    if (std::string_view(c.where->reader) == "contacts_suggest") args = R"({"query":"plant"})";
    if (std::string_view(c.where->reader) == "mail_get")
      args = R"({"message":)" + in_account + R"(,"folder":"INBOX","uid":3}})";
    if (std::string_view(c.where->reader).starts_with("drafts_") || std::string_view(c.where->reader) == "accounts_list" ||
        std::string_view(c.where->reader) == "settings_get")
      args = "{}";
    const std::string read = driver.call(3, c.where->reader, args);
    // Allows success or a storage error and nothing else. On success both searches give npos and
    // are equal; on a storage error both give the same position; any other error gives a position
    // on the left and npos on the right.
    EXPECT_EQ(read.find(R"("ok":false)"), read.find(R"("ok":false,"error":"storage")")) << read.substr(0, 300);
    // Must be read while the driver still runs, because an exited process no longer shows VmHWM in
    // its status.
    const std::size_t peak = driver.peak_memory_kib();
    EXPECT_EQ(driver.finish(), 0);
    grower.reset();

    if (c.plant == Plant::nothing) {
      unplanted_peak = peak;
    } else {
      // Reading a planted file whole would hold at least 100 MB; one within
      // its cap, or growing, costs at most the cap, read once.
      const bool read = c.plant == Plant::under_cap || c.plant == Plant::growing;
      // In KiB: 65,536 over the baseline, plus the cap for files that may be read. 100 MiB held in
      // memory would be 102,400 KiB and so go past the limit.
      const std::size_t allowed_kib = (read ? c.where->cap / 1024 : 0) + 64 * 1024;
      EXPECT_LT(peak, unplanted_peak + allowed_kib) << "peak " << peak << " KiB, without: " << unplanted_peak;
      struct stat after {};
      ASSERT_TRUE(there);
      ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
      if (c.where->rebuilt) {
        // `after` comes from lstat, so a link left in place would fail here even if it led to a
        // regular file: the cache must have replaced the plant itself.
        EXPECT_TRUE(S_ISREG(after.st_mode));
      } else {
        // The same inode and mode show that the plant was neither replaced nor turned into another
        // kind of file.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
      }
    }
    EXPECT_TRUE(fs::is_regular_file(data / "drafts" / (safe_file_key("kept") + ".json")));
  }
  ::unsetenv("TARNWICK_IPC_PASSWORD");
  // Puts the variable back as it was for the tests that follow: unset if it was unset before,
  // otherwise with its old text.
  if (sanitizer == nullptr) {
    ::unsetenv("ASAN_OPTIONS");
  } else {
    ::setenv("ASAN_OPTIONS", sanitizer_options.c_str(), 1);
  }
  for (const auto& message : bed.received()) EXPECT_NE(message.auth, user.name);
}


// What an attachment's path leads to by the time its message is sent.
enum class Attached { regular_file, fifo, dev_zero, socket, sparse_2gb, growing };

const char* name_of(Attached attached) {
  switch (attached) {
    case Attached::regular_file: return "a regular file";
    case Attached::fifo: return "a FIFO";
    case Attached::dev_zero: return "a link to /dev/zero";
    case Attached::socket: return "a socket";
    case Attached::sparse_2gb: return "a sparse file of 2 GB";
    case Attached::growing: return "a file growing while it is sent";
  }
  return "";
}

// Binding creates the socket's name in the file system, and closing the descriptor does not remove
// it. What stays is a socket file that nobody listens on.
void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Checked before the strcpy, which has no limit of its own. The strict comparison leaves room
  // for the ending zero byte, so a deep scratch directory fails here and does not overrun the
  // array.
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

void plant_attachment(Attached what, const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  switch (what) {
    case Attached::regular_file:
    // A growing file starts as a single byte; the Growing object enlarges it later, once the
    // driver has been told of the path.
    case Attached::growing: std::ofstream(path) << "x"; return;
    case Attached::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); return;
    case Attached::dev_zero: fs::create_symlink("/dev/zero", path); return;
    case Attached::socket: make_socket(path); return;
    case Attached::sparse_2gb:
      std::ofstream(path) << "x";
      // 2 << 30 is 2,147,483,648 bytes. Everything after the first byte is a hole, so the file
      // takes almost no disk space.
      fs::resize_file(path, std::uintmax_t{2} << 30);
      return;
  }
}

// Grows the file by 64 MiB at a time (holes, so the disk is not filled)
// until it is stopped, from the moment it is made until it goes.
class Growing {
 public:
  explicit Growing(const fs::path& path) : path_(path) {
    thread_ = std::thread([this] {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      // At most 256 steps, from 64 MiB to 16 GiB, after which the loop ends by itself. The off_t
      // operands matter: 16 << 30 does not fit a 32-bit int.
      for (off_t size = off_t{64} << 20; fd >= 0 && !stop_ && size <= (off_t{16} << 30); size += off_t{64} << 20) {
        if (::ftruncate(fd, size) != 0) break;
        grown_ = true;
        grown_.notify_all();
      }
      if (fd >= 0) ::close(fd);
      // Set here as well for the case that the open or the first ftruncate failed; otherwise the
      // constructor would wait forever.
      grown_ = true;
      grown_.notify_all();
    });
    // Returns after the first step, so when the file could be grown it already has at least 64 MiB
    // by the time the caller sends the message.
    grown_.wait(false);
  }
  ~Growing() {
    stop_ = true;
    thread_.join();
  }

 private:
  fs::path path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> grown_{false};
  std::thread thread_;
};

// The op's "opDone" line, once it came.
std::string op_done(Driver& driver, const std::string& op) {
  // The closing quote belongs to the needle: without it, op "1" would also match op "12".
  const std::string needle = R"("type":"opDone","opId":")" + op + R"(")";
  if (!driver.wait_for(needle)) return {};
  // wait_for tells only whether the line came, so it is looked up again among the lines kept so
  // far. This also finds an event that arrived while another call waited for its reply. An empty
  // result makes the callers' checks fail.
  for (const auto& line : driver.lines)
    if (line.find(needle) != std::string::npos) return line;
  return {};
}

TEST(PlantedFilesLive, AnAttachmentThatIsNoFileFailsItsSendByNameAndHoldsNothing) {
  const auto& bed = test::Testbed::get();
  const auto user = bed.add_user("attached");
  bed.fill(user, "INBOX", 3);
  ScratchDir scratch;
  const fs::path prepared = scratch.path() / "prepared";
  const std::string account = prepare_data(bed, user, prepared);
  ASSERT_FALSE(account.empty());
  const std::string password_entry = account + "=" + user.password;
  ASSERT_EQ(::setenv("TARNWICK_IPC_PASSWORD", password_entry.c_str(), 1), 0);

  // Hides the file's other Case inside this test. `kind` is the errorKind expected in the opDone
  // line, or null for the row that must succeed.
  struct Case {
    Attached attached;
    bool picked;  // else named by a draft file
    const char* kind;
  };
  const Case cases[] = {
      {Attached::regular_file, true, nullptr},
      {Attached::fifo, true, "attachmentNotAFile"},
      {Attached::dev_zero, true, "attachmentNotAFile"},
      {Attached::socket, true, "attachmentNotAFile"},
      {Attached::sparse_2gb, true, "attachmentTooLarge"},
      {Attached::growing, true, "attachmentTooLarge"},
      {Attached::fifo, false, "attachmentNotAFile"},
      {Attached::dev_zero, false, "attachmentNotAFile"},
      {Attached::socket, false, "attachmentNotAFile"},
      {Attached::sparse_2gb, false, "attachmentTooLarge"},
      {Attached::growing, false, "attachmentTooLarge"},
  };
  // Filled by the first row, the regular file, and the baseline for the others, so that row has to
  // stay first.
  std::size_t regular_peak = 0;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.attached)) + (c.picked ? ", picked" : ", named by a draft file"));
    const fs::path data = scratch.path() / "run";
    fs::remove_all(data);
    fs::copy(prepared, data, fs::copy_options::recursive);
    const fs::path attached = scratch.path() / ("file-" + std::to_string(++round));
    const std::string draft_id = "with-attachment";

    std::optional<Driver> started;
    if (c.picked) {
      // Picked while it was a small file; what it is by the send is planted after.
      std::ofstream(attached) << "x";
      // The driver reads its picks from the environment it was started with, so this comes before
      // the start. The pick must see a regular file, which is why the plant follows only after the
      // reply.
      ASSERT_EQ(::setenv("TARNWICK_IPC_PICKED", attached.c_str(), 1), 0);
      started.emplace(data);
      const std::string picked = started->call(1, "mail_pick_attachments", "{}");
      ::unsetenv("TARNWICK_IPC_PICKED");
      ASSERT_NE(picked.find(attached.string()), std::string::npos) << picked;
      plant_attachment(c.attached, attached);
    } else {
      plant_attachment(c.attached, attached);
      // The stream closes at the end of the statement, so the whole draft file is on disk before
      // the driver starts and finds it.
      std::ofstream(data / "drafts" / (safe_file_key(draft_id) + ".json"))
          << draft_object(draft_id, account, user.name, attached);
      started.emplace(data);
      const std::string pending = started->call(1, "drafts_pending", "{}");
      ASSERT_NE(pending.find(attached.string()), std::string::npos) << pending.substr(0, 300);
    }
    Driver& driver = *started;
    std::optional<Growing> growing;
    if (c.attached == Attached::growing) growing.emplace(attached);

    const std::string sent = driver.call(2, "mail_send", draft_json(draft_id, account, user.name, attached));
    // The reply to mail_send carries only the id of the operation. Whether the message went out is
    // told later, in the opDone event with the same id.
    const std::string op = field(sent, {"value", "data", "opId"});
    ASSERT_FALSE(op.empty()) << sent;
    driver.call(3, "flush_ops", "{}");
    const std::string done = op_done(driver, op);
    if (c.kind == nullptr) {
      EXPECT_NE(done.find(R"("ok":true)"), std::string::npos) << done;
    } else {
      // The same name that draft_object gives the attachment. In the second row the path ends in
      // file-2, so the detail must begin with "file-2.pdf: ".
      const std::string name = attached.filename().string() + ".pdf";
      EXPECT_NE(done.find(R"("ok":false,"error":"storage")"), std::string::npos) << done;
      EXPECT_NE(done.find(R"("detail":")" + name + ": "), std::string::npos) << done;
      EXPECT_NE(done.find(R"("errorKind":")" + std::string(c.kind) + R"(")"), std::string::npos) << done;
    }
    // The draft is there to be sent again.
    const std::string pending = driver.call(4, "drafts_pending", "{}");
    EXPECT_NE(pending.find(R"("id":"kept")"), std::string::npos) << pending.substr(0, 300);
    const std::size_t peak = driver.peak_memory_kib();
    EXPECT_EQ(driver.finish(), 0);
    // The file keeps growing until the driver has quit, unless it reaches its limit first, so the
    // whole send runs against a moving size.
    growing.reset();

    if (c.kind == nullptr) {
      regular_peak = peak;
    } else {
      EXPECT_LT(peak, regular_peak + 64 * 1024) << "peak " << peak << " KiB, with a regular file: " << regular_peak;
    }
    std::error_code ignored;
    fs::remove(attached, ignored);
  }
  ::unsetenv("TARNWICK_IPC_PASSWORD");
  std::size_t delivered = 0;
  for (const auto& message : bed.received()) delivered += message.auth == user.name;
  // Just the regular file's row may deliver; a second message would mean that one of the failing
  // sends went out after all.
  EXPECT_EQ(delivered, 1u);
}

// Four sends whose attachments are FIFOs, at once: a local save, a listing
// and an archive are answered and done meanwhile.
TEST(PlantedFilesLive, SendsOfFifosLeaveTheOtherWorkAnswered) {
  const auto& bed = test::Testbed::get();
  const auto user = bed.add_user("fifos");
  bed.fill(user, "INBOX", 3);
  ScratchDir scratch;
  const fs::path data = scratch.path() / "data";
  const std::string account = prepare_data(bed, user, data);
  ASSERT_FALSE(account.empty());
  const std::string password_entry = account + "=" + user.password;
  ASSERT_EQ(::setenv("TARNWICK_IPC_PASSWORD", password_entry.c_str(), 1), 0);
  for (int i = 0; i < 4; ++i) {
    const fs::path fifo = scratch.path() / ("fifo-" + std::to_string(i));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The draft id equals the FIFO's file name, and the sends below rely on that when they build
    // the attachment's path from the id.
    const std::string id = "fifo-" + std::to_string(i);
    std::ofstream(data / "drafts" / (safe_file_key(id) + ".json")) << draft_object(id, account, user.name, fifo);
  }

  Driver driver(data);
  ASSERT_NE(driver.call(1, "drafts_pending", "{}").find("fifo-3"), std::string::npos);
  std::vector<std::string> sends;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "fifo-" + std::to_string(i);
    const std::string sent =
        driver.call(10 + i, "mail_send", draft_json(id, account, user.name, scratch.path() / id));
    sends.push_back(field(sent, {"value", "data", "opId"}));
    ASSERT_FALSE(sends.back().empty()) << sent;
  }
  driver.call(20, "flush_ops", "{}");
  // A driver stuck on a FIFO would show here: next_line gives up after a minute without a line,
  // and reply() then throws, which fails the test and does not hang it.
  EXPECT_TRUE(ok(driver.call(21, "drafts_save_local", draft_json("saved-meanwhile", account, user.name))));
  const std::string listed = driver.call(22, "mail_list", R"({"accountId":")" + account + R"(","folder":"INBOX"})");
  EXPECT_NE(listed.find(R"("uid":3)"), std::string::npos) << listed.substr(0, 300);
  const std::string ref = R"({"accountId":")" + account + R"(","folder":"INBOX","uid":3})";
  const std::string archived =
      driver.call(23, "mail_bulk", R"({"messages":[)" + ref + R"(],"action":{"kind":"archive"}})");
  const std::string archive_op = field(archived, {"value", "data", "opId"});
  ASSERT_FALSE(archive_op.empty()) << archived;
  driver.call(24, "flush_ops", "{}");
  EXPECT_NE(op_done(driver, archive_op).find(R"("ok":true)"), std::string::npos);
  // These events may have come long before, during the calls above; op_done finds them in the kept
  // lines, so the order in which the sends fail does not matter.
  for (const auto& op : sends)
    EXPECT_NE(op_done(driver, op).find(R"("errorKind":"attachmentNotAFile")"), std::string::npos) << op;
  EXPECT_EQ(driver.finish(), 0);
  ::unsetenv("TARNWICK_IPC_PASSWORD");
  EXPECT_TRUE(fs::is_regular_file(data / "drafts" / (safe_file_key("saved-meanwhile") + ".json")));
  for (const auto& message : bed.received()) EXPECT_NE(message.auth, user.name);
}

}  // namespace
}  // namespace tw::testing
