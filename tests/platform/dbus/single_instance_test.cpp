#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace tw {
namespace {

// Launches of the probe program: its output tells what the guard made of the
// launch; closing its input ends an instance that plays an ending one.
struct Probe {
  GPid pid = 0;
  int in = -1;
  int out = -1;
};

Probe start(std::vector<std::string> args, const char* cwd, const char* ending = nullptr) {
  args.insert(args.begin(), SINGLE_INSTANCE_PROBE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Probe p;
  GError* error = nullptr;
  // A GLib warning or critical in either launch ends it with a signal, which the exit checks see.
  gchar** env = g_environ_setenv(g_get_environ(), "G_DEBUG", "fatal-warnings", TRUE);
  env = ending != nullptr ? g_environ_setenv(env, "PROBE_ENDING", ending, TRUE)
                          : g_environ_unsetenv(env, "PROBE_ENDING");
  const gboolean ok = g_spawn_async_with_pipes(cwd, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                               nullptr, &p.pid, &p.in, &p.out, nullptr, &error);
  g_strfreev(env);
  EXPECT_TRUE(ok) << (error != nullptr ? error->message : "");
  return p;
}

// The next line, empty at the end of the output; the limit only keeps a broken run from hanging.
std::string read_line(int fd) {
  std::string line;
  pollfd ready{fd, POLLIN, 0};
  char c;
  while (::poll(&ready, 1, 120'000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// The exit status. A process still there after a limit far beyond any passing run is killed and
// reads as -1, so a broken guard fails the test instead of hanging it.
int wait_exit(GPid pid) {
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{handle, POLLIN, 0};
  if (handle < 0 || ::poll(&ended, 1, 120'000) != 1) ::kill(pid, SIGKILL);
  if (handle >= 0) ::close(handle);
  int status = 0;
  ::waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool still_running(GPid pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

std::string launch_line(const std::vector<std::string>& args, const std::string& cwd) {
  std::string line = "launch [" + std::string(SINGLE_INSTANCE_PROBE) + "]";
  for (const std::string& arg : args) line += " [" + arg + "]";
  return line + " cwd=" + cwd;
}

std::string primary_line(const std::vector<std::string>& args) {
  std::string line = "primary";
  for (const std::string& arg : args) line += " [" + arg + "]";
  return line;
}

// A further launch hands over to the running `primary` once and ends with 0;
// the primary ends after that one launch, its answer already on its way.
void expect_hand_over(Probe& primary, const std::vector<std::string>& args, const char* cwd) {
  Probe later = start(args, cwd);
  const std::string told = read_line(later.out);
  EXPECT_EQ(told, "handed-over 0");
  if (told != "handed-over 0") ::kill(later.pid, SIGKILL);  // waiting for an answer, or a primary itself
  EXPECT_EQ(wait_exit(later.pid), 0);
  ::close(later.out);

  const std::string ran = read_line(primary.out);
  EXPECT_EQ(ran, launch_line(args, cwd));
  if (ran != launch_line(args, cwd)) ::kill(primary.pid, SIGKILL);
  // Nothing more: the launch ran once, and the primary ended.
  EXPECT_EQ(read_line(primary.out), "");
  ::close(primary.in);
  EXPECT_EQ(wait_exit(primary.pid), 0);
  ::close(primary.out);
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsAndFolderToTheFirstOnceAndEnds) {
  Probe first = start({"first"}, "/");
  ASSERT_EQ(read_line(first.out), primary_line({"first"}));
  expect_hand_over(first, {"mailto:Someone@example.com?subject=Hi", "--hidden"}, "/tmp");
}

// The first instance still holds the name but no longer serves its main loop, as while it ends,
// or serves it but declines the launch, as during the program's quit sequence: the later launch
// waits on it, is turned away when it ends, and then runs itself.
TEST(SingleInstance, ALaunchThatMeetsAnEndingInstanceBecomesTheRunningInstanceOnceThatEnds) {
  const std::vector<std::string> args{"mailto:Someone@example.com?subject=Late"};
  std::string declined = launch_line(args, "/tmp");
  declined.replace(0, std::string("launch").size(), "declined");
  const struct {
    const char* ending;
    std::string told;  // what the ending instance says of the later launch
  } cases[] = {
      {"loop", "call DescribeAll"},          // ended before the launch could register
      {"command-line", "call CommandLine"},  // ended after that, before taking the command line
      {"declining", declined},               // took the command line and declined it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    Probe ending = start({"first"}, "/", c.ending);
    ASSERT_EQ(read_line(ending.out), primary_line({"first"}));

    Probe late = start(args, "/tmp");
    EXPECT_EQ(read_line(ending.out), c.told);
    EXPECT_TRUE(still_running(late.pid));
    ::close(ending.in);
    EXPECT_EQ(read_line(ending.out), "");
    EXPECT_EQ(wait_exit(ending.pid), 0);
    ::close(ending.out);

    EXPECT_EQ(read_line(late.out), primary_line(args));
    // It holds the name: the next launch reaches it.
    expect_hand_over(late, {"--hidden"}, "/");
  }
}

TEST(SingleInstance, OfTwoLaunchesThatMeetAnEndingInstanceOneRunsAndTheOtherHandsOverToIt) {
  Probe ending = start({"first"}, "/", "command-line");
  ASSERT_EQ(read_line(ending.out), primary_line({"first"}));
  const std::vector<std::string> args_a{"mailto:a@example.com"};
  const std::vector<std::string> args_b{"mailto:b@example.com", "--hidden"};
  Probe a = start(args_a, "/tmp");
  Probe b = start(args_b, "/");
  EXPECT_EQ(read_line(ending.out), "call CommandLine");
  EXPECT_EQ(read_line(ending.out), "call CommandLine");
  ::close(ending.in);
  EXPECT_EQ(wait_exit(ending.pid), 0);
  ::close(ending.out);

  // Both fail when it ends and claim the name again: one gets it, the other hands over to that one.
  const std::string told_a = read_line(a.out);
  const std::string told_b = read_line(b.out);
  const bool a_runs = told_a == primary_line(args_a);
  EXPECT_TRUE(a_runs || told_b == primary_line(args_b)) << told_a << " / " << told_b;
  Probe& running = a_runs ? a : b;
  Probe& handed = a_runs ? b : a;
  EXPECT_EQ(a_runs ? told_b : told_a, "handed-over 0");
  ::close(handed.in);
  EXPECT_EQ(wait_exit(handed.pid), 0);
  ::close(handed.out);
  const std::string expected = a_runs ? launch_line(args_b, "/") : launch_line(args_a, "/tmp");
  const std::string ran = read_line(running.out);
  EXPECT_EQ(ran, expected);
  if (ran != expected) ::kill(running.pid, SIGKILL);
  EXPECT_EQ(read_line(running.out), "");
  ::close(running.in);
  EXPECT_EQ(wait_exit(running.pid), 0);
  ::close(running.out);
}

}  // namespace
}  // namespace tw
