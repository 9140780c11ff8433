/*
 * Sends account commands as JSON and checks the reply text, the accounts file on disk, the stored
 * passwords and the order of calls that reached the engine. The fixture builds a payload, adds an
 * account through the command itself and picks the stored record out by the id in the reply. Tests
 * then set the engine's answer, damage the file or swap the credential store to see how far a
 * command gets before it stops. The engine's log is cleared after the setup where its calls would
 * blur the result.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounts/account_store.hpp"
#include "commands/command_fixture.hpp"
#include "records/records.hpp"
#include "store/atomic_file.hpp"
#include "support/record_printer.hpp"

namespace tw::testing {
namespace {

// Tries a real open instead of reading the mode bits, since the answer depends on the capabilities
// of the calling thread: root can open a file of mode 000.
bool opens(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Drops, for the calling thread and the threads it starts from now on, the
// capabilities by which root reads and writes files whatever their mode.
bool give_up_overriding_file_modes() {
  // Pid 0 means the calling thread. Version 3 of the interface splits the capability set over two
  // 32-bit words, hence the array.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // Dividing by 32 picks the word and the remainder picks the bit. The two capabilities are
  // numbers 1 and 2, so both bits are cleared in word 0. Only the effective set changes, which is
  // the one that permission checks use.
  for (const unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Accepts lower-case hex only, with dashes at 8, 13, 18 and 23, the version digit 4 at 14 and one
// of 8, 9, a or b at 19. The length test has to come first, as it keeps those indices in range.
bool is_uuid_v4(const std::string& text) {
  if (text.size() != 36 || text[14] != '4' || std::string_view("89ab").find(text[19]) == std::string_view::npos)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && std::string_view("0123456789abcdef").find(text[i]) == std::string_view::npos) return false;
  }
  return true;
}

// The data files a command creates, each with whether the blocking pool
// under test wrote it.
struct PoolWrites {
  // Guards the list, because files may be noted on pool threads while the test thread owns the
  // object.
  std::mutex lock;
  BlockingPool* pool = nullptr;
  std::vector<std::pair<std::string, bool>> files;
};
// Kept at namespace scope because the observer receives a path and nothing else.
PoolWrites pool_writes;

void note_new_file(const std::filesystem::path& path) {
  std::lock_guard guard(pool_writes.lock);
  // Tells whether the thread that creates the file belongs to the pool. The pool pointer must be
  // set before the observer is installed, as it is followed without a check.
  pool_writes.files.emplace_back(path.filename().string(), pool_writes.pool->executor().running_in_this_thread());
}

class AccountCommandsTest : public CommandTest {
 protected:
  // The values go into the JSON unescaped, so callers must pass text without quotes or
  // backslashes.
  static std::string input(const std::string& name, const std::string& email, const std::string& password = "pw",
                           const std::string& host = "imap.example") {
    return R"({"input":{"name":")" + name + R"(","email":")" + email + R"(","password":")" + password +
           R"(","server":{"imapHost":")" + host +
           R"(","imapPort":993,"imapSecurity":"tls","smtpHost":"smtp.example","smtpPort":465,"smtpSecurity":"tls"}}})";
  }

  // Returns the record as loaded from disk, not as the reply shows it, so tests compare what was
  // really saved. If no stored id occurs in the reply, the test is marked as failed and an empty
  // account comes back.
  Account add(const std::string& name, const std::string& email, const std::string& password = "pw",
              const std::string& host = "imap.example") {
    const Reply reply = call("accounts_add", input(name, email, password, host));
    EXPECT_TRUE(reply.resolved);
    EXPECT_TRUE(reply.text.starts_with(R"({"ok":true,"data":)")) << reply.text;
    const auto accounts = load_accounts();
    EXPECT_FALSE(accounts.empty());
    for (const auto& account : accounts)
      if (reply.text.find("\"id\":\"" + account.id + "\"") != std::string::npos) return account;
    ADD_FAILURE() << "the reply names no stored account: " << reply.text;
    return {};
  }

  // A failed read and a missing secret both come out as an empty optional.
  std::optional<std::string> password_of(const std::string& id) {
    auto secret = harness.credentials->read_secret(id);
    return secret ? *secret : std::nullopt;
  }

  std::filesystem::path accounts_file() const { return scratch.path() / "data" / "accounts.json"; }
};

TEST_F(AccountCommandsTest, AFailedVerificationStoresNothing) {
  engine.verify_answer = command_error_new(ErrorCode::auth, "[AUTHENTICATIONFAILED] no");
  EXPECT_EQ(call("accounts_add", input("A", "a@example.org")),
            resolved(R"({"ok":false,"error":"auth","detail":"[AUTHENTICATIONFAILED] no"})"));
  EXPECT_FALSE(std::filesystem::exists(accounts_file()));
  EXPECT_EQ(static_cast<MemoryCredentialStore&>(*harness.credentials).size(), 0u);
  // No watcher or session is touched, so a refused sign-in leaves running accounts alone.
  EXPECT_EQ(engine.calls(), std::vector<std::string>{"verify_account"});
}

TEST_F(AccountCommandsTest, ANewAccountIsVerifiedAsItWillBeStoredThenStoredAndStarted) {
  const Account account = add("  Ann  ", "  Ann@Example.ORG ", "secret");
  // The engine sees the address already trimmed and in lower case but the name as it was typed;
  // the spaces around the name are gone only in the stored record.
  EXPECT_EQ(engine.last_verified->email, "ann@example.org");
  EXPECT_EQ(engine.last_verified->name, "  Ann  ");
  EXPECT_TRUE(is_uuid_v4(account.id)) << account.id;
  EXPECT_EQ(account.name, "Ann");
  EXPECT_EQ(account.email, "ann@example.org");
  EXPECT_EQ(account.color, "#e0195a");
  EXPECT_EQ(account.signature, "");
  EXPECT_TRUE(account.aliases.empty());
  EXPECT_TRUE(account.notify);
  EXPECT_EQ(password_of(account.id), "secret");
  // The old watcher and session are dropped before watchers start again, so nothing goes on with
  // earlier settings. The same calls are made for a brand-new id.
  EXPECT_EQ(engine.calls(), (std::vector<std::string>{"verify_account", "stop_watcher " + account.id,
                                                      "drop_session " + account.id, "start_watchers"}));
}

TEST_F(AccountCommandsTest, TheSameAddressInOtherCaseUpdatesTheSameAccount) {
  const Account first = add("Ann", "ann@example.org", "old");
  // Gives the fields that a sign-in does not carry values other than the defaults; otherwise a
  // record rebuilt from scratch could pass for one that was kept.
  ASSERT_TRUE(call("accounts_update", R"({"id":")" + first.id +
                                          R"(","patch":{"signature":"-- Ann","notify":false,"color":"#123456",
                                          "aliases":[{"name":"Sales","address":"sales@example.org"}]}})")
                  .resolved);
  // After trimming and lowering, this address equals the first one. Server and password are taken
  // from the new input, while id, name, signature, colour, aliases and notify stay.
  const Account again = add("", "  ANN@example.org ", "new", "imap2.example");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.name, "Ann");  // a blank name keeps the stored one
  EXPECT_EQ(again.server.imapHost, "imap2.example");
  EXPECT_EQ(again.signature, "-- Ann");
  EXPECT_EQ(again.color, "#123456");
  EXPECT_FALSE(again.notify);
  ASSERT_EQ(again.aliases.size(), 1u);
  EXPECT_EQ(load_accounts().size(), 1u);
  EXPECT_EQ(password_of(first.id), "new");
}

TEST_F(AccountCommandsTest, ABlankNameGivesANewAccountItsAddress) {
  EXPECT_EQ(add(" ", "Bob@Example.org").name, "bob@example.org");
}

TEST_F(AccountCommandsTest, NewAccountsTakeThePaletteInTurn) {
  std::vector<std::string> colors;
  // The seventh account repeats the first colour and the eighth the second, so the palette turns
  // over after six.
  for (int i = 1; i <= 8; ++i) colors.push_back(add("", "user" + std::to_string(i) + "@example.org").color);
  EXPECT_EQ(colors[0], "#e0195a");
  EXPECT_EQ(colors[1], "#2563eb");
  EXPECT_EQ(colors[6], "#e0195a");
  EXPECT_EQ(colors[7], "#2563eb");
}

TEST_F(AccountCommandsTest, SetPasswordVerifiesWithTheStoredSettings) {
  EXPECT_EQ(call("accounts_set_password", R"({"id":"nobody","password":"x"})"),
            resolved(R"({"ok":false,"error":"noAccount"})"));
  // An unknown id is refused before the engine is asked to verify anything.
  EXPECT_TRUE(engine.calls().empty());

  const Account account = add("Ann", "ann@example.org", "old", "imap.stored");
  engine.log.clear();
  engine.verify_answer = command_error_new(ErrorCode::smtpAuth, "535 no");
  EXPECT_EQ(call("accounts_set_password", R"({"id":")" + account.id + R"(","password":"wrong"})"),
            resolved(R"({"ok":false,"error":"smtpAuth","detail":"535 no"})"));
  // The password is written only after a successful verification, so a wrong one does not displace
  // the one that worked.
  EXPECT_EQ(password_of(account.id), "old");

  engine.verify_answer = {};
  EXPECT_EQ(call("accounts_set_password", R"({"id":")" + account.id + R"(","password":"right"})"),
            resolved(R"({"ok":true,"data":true})"));
  // The payload holds just an id and a password; the host can only have come from the stored
  // account.
  EXPECT_EQ(engine.last_verified->server.imapHost, "imap.stored");
  EXPECT_EQ(engine.last_verified->password, "right");
  EXPECT_EQ(password_of(account.id), "right");
  EXPECT_EQ(engine.calls().back(), "start_watchers");
}

TEST_F(AccountCommandsTest, RemovalSilencesFirstThenDeletesInOrder) {
  const Account keep = add("Keep", "keep@example.org");
  const Account gone = add("Gone", "gone@example.org");
  engine.log.clear();
  EXPECT_EQ(call("accounts_remove", R"({"id":")" + gone.id + R"("})"), resolved(R"({"ok":true,"data":true})"));
  // The engine stops using the account before its cache is removed, so neither a watcher nor a
  // session is left at work on it.
  EXPECT_EQ(engine.calls(), (std::vector<std::string>{"stop_watcher " + gone.id, "drop_session " + gone.id,
                                                      "remove_account_cache " + gone.id}));
  ASSERT_EQ(load_accounts().size(), 1u);
  EXPECT_EQ(load_accounts()[0].id, keep.id);
  EXPECT_FALSE(password_of(gone.id));

  // An unknown id runs every step harmlessly.
  EXPECT_EQ(call("accounts_remove", R"({"id":"nobody"})"), resolved(R"({"ok":true,"data":true})"));
  // The only account gone: an empty list stays.
  EXPECT_EQ(call("accounts_remove", R"({"id":")" + keep.id + R"("})"), resolved(R"({"ok":true,"data":true})"));
  std::ifstream file(accounts_file());
  // Removing the last account writes an empty JSON array and does not delete the file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "[]");
}

TEST_F(AccountCommandsTest, AFailedSaveStopsRemovalBeforeTheCredential) {
  const Account account = add("Ann", "ann@example.org");
  engine.log.clear();
  // A folder where the file should be: no rename can replace it.
  std::filesystem::remove(accounts_file());
  // The entry inside keeps the folder from being empty, and a file cannot be renamed over a
  // folder.
  std::filesystem::create_directories(accounts_file() / "blocker");
  const Reply reply = call("accounts_remove", R"({"id":")" + account.id + R"("})");
  EXPECT_TRUE(reply.text.starts_with(R"({"ok":false,"error":"storage","detail":")")) << reply.text;
  // The list is saved before the secret is deleted. A failed save therefore leaves the password,
  // and the cache as well, although watcher and session have already been stopped.
  EXPECT_EQ(password_of(account.id), "pw");
  EXPECT_EQ(engine.calls(), (std::vector<std::string>{"stop_watcher " + account.id, "drop_session " + account.id}));
}

TEST_F(AccountCommandsTest, AnAccountsFileThatCannotBeUsedIsReportedAndNeverReplaced) {
  // Each fixture leaves at accounts.json something a save could replace:
  // a rename over a link replaces the link, not what it points to.
  struct Fixture {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string detail;
    // A file that does not read is said as such, by sign-in and password change alike, never
    // as the password store's failure.
    std::string kind = "";
  };
  // Four ways for the file to be unusable, with the error text and kind that the reply must carry.
  // The first has no server, which the parser notices at the closing brace in column 46.
  const Fixture fixtures[] = {
      {"does not parse",
       [](const std::filesystem::path& file) {
         std::ofstream(file) << R"([{"id":"a","name":"A","email":"a@example.org"}])";
       },
       "missing field `server` at line 1 column 46", "fileUnreadable"},
      {"a link to a folder",
       [](const std::filesystem::path& file) {
         // The link's target is relative, so it resolves to a folder next to the link, inside the
         // data directory.
         std::filesystem::create_directories(file.parent_path() / "elsewhere");
         std::filesystem::create_symlink("elsewhere", file);
       },
       "Is a directory (os error 21)", "notAFile"},
      {"a link to itself",
       [](const std::filesystem::path& file) { std::filesystem::create_symlink(file.filename(), file); },
       "Too many levels of symbolic links (os error 40)", "notAFile"},
      {"not to be read by its owner",
       [](const std::filesystem::path& file) {
         // The content itself would parse, with the server in its array form, so the mode is the
         // one thing that stands in the way.
         std::ofstream(file) << R"([{"id":"a","name":"A","email":"a@example.org",)"
                                R"("server":["h",993,"tls","s",465,"tls"]}])";
         std::filesystem::permissions(file, std::filesystem::perms::none);
       },
       "Permission denied (os error 13)", "fileDenied"},
  };
  struct Command {
    const char* name;
    std::string payload;
    std::vector<std::string> engine_calls;
  };
  // The last column lists the engine calls made before the file's error ends the command. Adding
  // verifies the sign-in first and removal silences the account first; the other three do not
  // reach the engine.
  const Command commands[] = {
      {"accounts_list", "{}", {}},
      {"accounts_add", input("A", "a@example.org"), {"verify_account"}},
      {"accounts_update", R"({"id":"a","patch":{"name":"B"}})", {}},
      {"accounts_set_password", R"({"id":"a","password":"pw"})", {}},
      {"accounts_remove", R"({"id":"a"})", {"stop_watcher a", "drop_session a"}},
  };
  const auto listing = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(accounts_file().parent_path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto content = [this] {
    std::error_code ec;
    // For a link the target text is compared, without following it. Following would fail on the
    // link to itself and would miss a link replaced by a file.
    if (std::filesystem::is_symlink(accounts_file())) return std::filesystem::read_symlink(accounts_file(), ec).string();
    std::ifstream file(accounts_file());
    if (!file) {
      // Not to be read: the same file has the same inode, size, mode and time.
      struct stat st {};
      if (::lstat(accounts_file().c_str(), &st) != 0) return std::string("gone");
      return "inode " + std::to_string(st.st_ino) + ", " + std::to_string(st.st_size) + " bytes, mode " +
             std::to_string(st.st_mode) + ", changed " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // Takes the harness as a parameter because the same checks also run with a second one, built on
  // a thread with fewer rights.
  const auto check = [&](Harness& used, const Fixture& fixture, const Command& command) {
    SCOPED_TRACE(std::string(fixture.what) + ", " + command.name);
    // Puts a secret under the id the commands use, so that deleting or overwriting it would show
    // up below.
    ASSERT_TRUE(used.credentials->write_secret("a", "kept").ok());
    const auto names_before = listing();
    const std::string before = content();
    used.engine->log.clear();

    ::testing::internal::CaptureStderr();
    const Reply reply = used.call(command.name, command.payload);
    ::testing::internal::GetCapturedStderr();
    // For the unreadable mode this gives ,"kind":"fileDenied" before the closing brace; an empty
    // kind leaves the key out.
    const std::string kind = fixture.kind.empty() ? "" : R"(,"kind":")" + fixture.kind + '"';
    EXPECT_EQ(reply, resolved(R"({"ok":false,"error":"storage","detail":")" + fixture.detail + '"' + kind + "}"));
    EXPECT_EQ(content(), before);
    EXPECT_EQ(listing(), names_before) << "nothing written beside it, not even a copy";
    // A count of one also rules out a secret stored under a fresh id, which reading back "a" alone
    // would not reveal.
    EXPECT_EQ(static_cast<MemoryCredentialStore&>(*used.credentials).size(), 1u);
    const auto kept = used.credentials->read_secret("a");
    EXPECT_EQ(kept ? *kept : std::nullopt, std::optional<std::string>("kept"));
    EXPECT_EQ(used.engine->calls(), command.engine_calls);
  };
  std::vector<std::string> not_run;
  for (const auto& fixture : fixtures) {
    for (const auto& command : commands) {
      // Builds the directory anew for each pair of fixture and command, so no pair sees what
      // another left. Links are removed as links, without touching what they point to.
      std::filesystem::remove_all(accounts_file().parent_path());
      std::filesystem::create_directories(accounts_file().parent_path());
      fixture.make(accounts_file());
      // The other fixtures fail for whoever runs them. This one needs a user whom the mode stops,
      // so the file is tried first.
      if (fixture.kind != "fileDenied" || !opens(accounts_file())) {
        check(harness, fixture, command);
        continue;
      }
      // Root reads the file whatever its mode. The call then runs on threads
      // that gave up overriding file modes: this one and those of a harness
      // it starts, which inherit its capabilities.
      std::thread bound([&] {
        // Opens the file again after the drop, since a successful call alone does not prove that
        // the mode now holds.
        if (!give_up_overriding_file_modes() || opens(accounts_file())) {
          not_run.push_back(std::string(fixture.what) + ", " + command.name);
          return;
        }
        // Created after the capabilities are gone, so that the threads it starts lack them too.
        Harness without_override;
        check(without_override, fixture, command);
      });
      // Joining within the loop keeps the pairs from sharing the directory at the same time, and
      // lets not_run be read later without a lock.
      bound.join();
    }
  }
  // The skip is raised after the loops, so the combinations that can run have been checked by
  // then.
  if (!not_run.empty()) {
    GTEST_SKIP() << "not run, as this user reads a file of mode 000 and cannot give that up: "
                 << ::testing::PrintToString(not_run);
  }
}

// Reads and writes succeed but deletion fails, so an account can be added normally and its removal
// then breaks at the credential step.
class FailingDeleteStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_secret(const std::string&) override { return std::optional<std::string>(); }
  Result<void> write_secret(const std::string&, std::string_view) override { return {}; }
  Result<void> delete_secret(const std::string&) override {
    return command_error_new(ErrorCode::storage, "the keyring is locked");
  }
};

TEST_F(AccountCommandsTest, AFailedCredentialDeletionKeepsTheCache) {
  harness.credentials = std::make_shared<FailingDeleteStore>();
  const Account account = add("Ann", "ann@example.org");
  engine.log.clear();
  EXPECT_EQ(call("accounts_remove", R"({"id":")" + account.id + R"("})"),
            resolved(R"({"ok":false,"error":"storage","detail":"the keyring is locked","kind":"passwordStore"})"));
  // The account has already left the list when the deletion fails. The cache is removed last, so
  // its call is missing from the log.
  EXPECT_TRUE(load_accounts().empty());
  EXPECT_EQ(engine.calls(), (std::vector<std::string>{"stop_watcher " + account.id, "drop_session " + account.id}));
}

// A save waits for the disk's sync: the settings' and every account
// change's run on the blocking pool, never on a thread that serves connections.
TEST_F(AccountCommandsTest, SettingsAndAccountSavesWriteOnTheBlockingPool) {
  // Set before the observer is installed, because the first new file already makes it follow this
  // pointer.
  pool_writes.pool = &harness.blocking();
  set_new_file_observer_for_tests(note_new_file);
  ASSERT_EQ(call("settings_set", R"({"patch":{"theme":"dark"}})").resolved, true);
  const Account account = add("Ann", "ann@example.org");
  ASSERT_TRUE(call("accounts_update", R"({"id":")" + account.id + R"(","patch":{"notify":false}})").resolved);
  EXPECT_EQ(call("accounts_remove", R"({"id":")" + account.id + R"("})"), resolved(R"({"ok":true,"data":true})"));
  // Taken off before the results are read, so that files created later are not noted against this
  // test's harness.
  set_new_file_observer_for_tests(nullptr);

  std::lock_guard guard(pool_writes.lock);
  std::map<std::string, int> on_pool;
  for (const auto& [name, pooled] : pool_writes.files) {
    // Cuts the name at its first dot, so accounts.json and a longer name that begins the same way
    // both count as accounts.
    const std::string file = name.substr(0, name.find('.'));
    EXPECT_TRUE(pooled) << name;
    if (pooled) ++on_pool[file];
  }
  // Adding, updating and removing save the accounts once each, which makes three, and the theme
  // change saves the settings once. A second write within one command would raise the count and
  // fail here.
  EXPECT_EQ(on_pool, (std::map<std::string, int>{{"accounts", 3}, {"settings", 1}}));
}

}  // namespace
}  // namespace tw::testing
