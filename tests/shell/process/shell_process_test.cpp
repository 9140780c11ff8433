// The program as a process: start hidden with and without a tray, bring it
// back from the tray, quit from the tray or by a signal, and a second launch.

#include <gtest/gtest.h>
#include <glib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dbus/bus_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::FakeWatcher;
using testing::pump_until;
using testing::ServiceThread;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw-shell-process-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    start_display();
  }
  void TearDown() override {
    for (GPid pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (display_pid_ > 0) {
      ::kill(display_pid_, SIGTERM);
      ::waitpid(display_pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    const auto set = [&](const std::string& name, const std::string& value) {
      std::erase_if(env, [&](const std::string& s) { return s.rfind(name + "=", 0) == 0; });
      env.push_back(name + "=" + value);
    };
    set("HOME", home_.string());
    set("XDG_DATA_HOME", (home_ / "data").string());
    set("XDG_CONFIG_HOME", (home_ / "config").string());
    set("XDG_CACHE_HOME", (home_ / "cache").string());
    set("LANGUAGE", language_);
    // The toolkit's own allocations outlive the process on purpose; our
    // errors still end it.
    set("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
    set("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1");
    return env;
  }

  // Starts the program; its standard error goes to a file of the test.
  GPid start(std::vector<std::string> args, const std::string& log_name, const char* cwd = nullptr) {
    args.insert(args.begin(), TARNWICK_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (home_ / log_name).string();
    struct Redirect {
      std::string path;
    } redirect{log};
    GPid pid = 0;
    GError* error = nullptr;
    const gboolean ok = g_spawn_async(
        cwd, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD,
        [](gpointer data) {
          // Only async-signal-safe calls between fork and exec.
          const int fd = ::open(static_cast<Redirect*>(data)->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        },
        &redirect, &pid, &error);
    EXPECT_TRUE(ok) << (error != nullptr ? error->message : "");
    if (ok) pids_.push_back(pid);
    return pid;
  }

  // The exit status, or -1 when the process did not end in time.
  int wait_exit(GPid pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(pids_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string log(const std::string& name) const {
    std::ifstream in(home_ / name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // "viewable", "unmapped" (or never realised: "none").
  static std::string window_state() {
    gchar* out = nullptr;
    gint status = 0;
    const gchar* argv[] = {"xwininfo", "-name", "Tarnwick Mail", nullptr};
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &out, nullptr, &status, nullptr)) {
      return "none";
    }
    const std::string text = out != nullptr ? out : "";
    g_free(out);
    if (text.find("IsViewable") != std::string::npos) return "viewable";
    if (text.find("IsUnMapped") != std::string::npos || text.find("IsUnviewable") != std::string::npos) return "unmapped";
    return "none";
  }

  static bool wait_window(const std::string& state, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (window_state() == state) return true;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static void expect_clean(const std::string& stderr_text) {
    EXPECT_EQ(stderr_text.find("AddressSanitizer"), std::string::npos) << stderr_text;
    EXPECT_EQ(stderr_text.find("runtime error"), std::string::npos) << stderr_text;
  }

  // A virtual display of the test's own: Xvfb picks a free number itself and
  // names it once it accepts clients, so parallel runs never share one.
  void start_display() {
    // Without -noreset the server starts over each time its last client leaves, and a program
    // started in that moment (the next start of a test that starts the program more than once)
    // finds no display.
    const gchar* argv[] = {"Xvfb",     "-displayfd", "1",   "-screen",  "0", "1600x1000x24",
                           "-nolisten", "tcp",        "-noreset", nullptr};
    int out = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(
        nullptr, const_cast<gchar**>(argv), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
        &display_pid_, nullptr, &out, nullptr, &error))
        << (error != nullptr ? error->message : "");
    std::string number;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(out);
    ASSERT_FALSE(number.empty()) << "Xvfb named no display";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  std::filesystem::path home_;
  // The user's language as the program reads it.
  std::string language_ = "en";
  std::vector<GPid> pids_;
  GPid display_pid_ = 0;
};

TEST_F(ProgramTest, HiddenWithATrayShowsNoWindowUntilTheTrayAsksAndQuitsCleanlyFromIt) {
  ServiceThread service;
  FakeWatcher watcher(service);
  const GPid pid = start({"--hidden"}, "program.log");
  // A sanitizer build on a busy machine takes its time to start.
  ASSERT_TRUE(pump_until([&] { return !watcher.items().empty(); }, 60s)) << log("program.log");
  // Long enough for a window that was going to show to have shown.
  std::this_thread::sleep_for(1500ms);
  EXPECT_NE(window_state(), "viewable");
  EXPECT_EQ(watcher.tooltip(), "Tarnwick Mail");

  watcher.activate();
  EXPECT_TRUE(wait_window("viewable", 20s));

  std::vector<std::pair<gint32, std::string>> menu;
  ASSERT_TRUE(pump_until([&] {
    menu = watcher.menu();
    return !menu.empty();
  }, 30s));
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].second, "Open");
  EXPECT_EQ(menu[1].second, "Compose");
  EXPECT_EQ(menu[3].second, "Quit");
  watcher.click(menu[3].first);
  EXPECT_EQ(wait_exit(pid, 60s), 0) << log("program.log");
  expect_clean(log("program.log"));
  // The window's size and position are kept for the next start.
  EXPECT_TRUE(std::filesystem::exists(home_ / "data/com.tarnwick.mail/.window-state.json"));
}

TEST_F(ProgramTest, TheEndSignalsQuitAsTheTrayDoes) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::filesystem::path state_file = home_ / "data/com.tarnwick.mail/.window-state.json";
    std::filesystem::remove(state_file);
    const GPid pid = start({}, "program.log");
    ASSERT_TRUE(wait_window("viewable", 60s)) << log("program.log");
    ::kill(pid, signal);
    // The quit sequence hides the window first and ends with code 0 once the
    // loop has saved the window's place, as a quit from the tray does.
    EXPECT_EQ(wait_exit(pid, 60s), 0) << log("program.log");
    expect_clean(log("program.log"));
    EXPECT_TRUE(std::filesystem::exists(state_file));
  }
}

TEST_F(ProgramTest, HiddenWithoutATrayShowsTheWindow) {
  start({"--hidden"}, "program.log");
  EXPECT_TRUE(wait_window("viewable", 30s)) << log("program.log");
  EXPECT_NE(log("program.log").find("[tray] "), std::string::npos);
}

TEST_F(ProgramTest, ASecondLaunchEndsAtOnceAndLeavesOneWindow) {
  const GPid first = start({}, "first.log");
  ASSERT_TRUE(wait_window("viewable", 30s)) << log("first.log");
  const GPid second = start({"mailto:someone@example.com?subject=Hi", "--hidden"}, "second.log", "/tmp");
  EXPECT_EQ(wait_exit(second, 20s), 0) << log("second.log");
  expect_clean(log("second.log"));
  // Still exactly one program window.
  gchar* out = nullptr;
  const gchar* argv[] = {"xwininfo", "-root", "-tree", nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                           nullptr, nullptr, nullptr));
  const std::string tree = out;
  g_free(out);
  std::size_t windows = 0;
  for (std::size_t at = tree.find("\"Tarnwick Mail\""); at != std::string::npos;
       at = tree.find("\"Tarnwick Mail\"", at + 1)) {
    ++windows;
  }
  EXPECT_EQ(windows, 1u) << tree;
  EXPECT_GT(first, 0);
}

TEST_F(ProgramTest, AStartWithoutADisplaySaysWhyInTheUsersLanguage) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::pair<const char*, const char*> cases[] = {
      {"de_AT.UTF-8", "Tarnwick Mail konnte nicht gestartet werden: no display\n"},
      {"en_GB.UTF-8", "Tarnwick Mail could not be started: no display\n"},
  };
  for (const auto& [language, line] : cases) {
    SCOPED_TRACE(language);
    language_ = language;
    const GPid pid = start({}, "program.log");
    EXPECT_EQ(wait_exit(pid, 60s), 1) << log("program.log");
    EXPECT_NE(log("program.log").find(line), std::string::npos) << log("program.log");
  }
}

TEST_F(ProgramTest, AStartClearsTheTemporaryFilesThatKilledSavesLeft) {
  namespace fs = std::filesystem;
  const fs::path data = home_ / "data/com.tarnwick.mail";
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const std::vector<fs::path> left = {data / ("accounts." + hex + ".tmp"), data / ("settings." + hex + ".tmp"),
                                      data / "drafts" / ("sent-draft." + hex + ".tmp"),
                                      data / "cache/acc/folders" / ("INBOX." + hex + ".tmp")};
  // Written after the start (its time lies ahead): a save under way.
  const fs::path saving = data / ("contacts." + std::string(32, 'e') + ".tmp");
  const fs::path settings = data / "settings.json";
  const auto write = [](const fs::path& path, const std::string& text, fs::file_time_type when) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::last_write_time(path, when);
  };
  const auto now = fs::file_time_type::clock::now();
  for (const auto& path : left) write(path, "{}", now - std::chrono::minutes(5));
  write(saving, "{}", now + std::chrono::hours(1));
  write(settings, R"({"theme":"dark"})", now - std::chrono::minutes(5));

  start({}, "program.log");
  ASSERT_TRUE(wait_window("viewable", 60s)) << log("program.log");
  const auto end = std::chrono::steady_clock::now() + 30s;
  const auto all_gone = [&] {
    return std::none_of(left.begin(), left.end(), [](const fs::path& path) { return fs::exists(path); });
  };
  while (!all_gone() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(saving));
  std::ifstream in(settings);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), R"({"theme":"dark"})");
}

}  // namespace
}  // namespace tw
