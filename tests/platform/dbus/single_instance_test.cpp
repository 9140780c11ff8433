#include <gtest/gtest.h>
#include <glib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace tw {
namespace {

struct Probe {
  GPid pid = 0;
  int out = -1;
};

Probe start(std::vector<std::string> args, const char* cwd) {
  args.insert(args.begin(), SINGLE_INSTANCE_PROBE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Probe p;
  GError* error = nullptr;
  // A GLib warning or critical in either launch ends it with a signal, which the exit checks see.
  gchar** env = g_environ_setenv(g_get_environ(), "G_DEBUG", "fatal-warnings", TRUE);
  const gboolean ok = g_spawn_async_with_pipes(cwd, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                               &p.pid, nullptr, &p.out, nullptr, &error);
  g_strfreev(env);
  EXPECT_TRUE(ok) << (error != nullptr ? error->message : "");
  return p;
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

int wait_exit(GPid pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  g_spawn_close_pid(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsAndFolderToTheFirstAndEnds) {
  Probe first = start({"first"}, "/");
  ASSERT_EQ(read_line(first.out), "primary");

  const auto started = std::chrono::steady_clock::now();
  Probe second = start({"mailto:Someone@example.com?subject=Hi", "--hidden"}, "/tmp");
  EXPECT_EQ(read_line(second.out), "handed-over 0");
  EXPECT_EQ(wait_exit(second.pid), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  EXPECT_EQ(read_line(first.out),
            "launch [" + std::string(SINGLE_INSTANCE_PROBE) + "] [mailto:Someone@example.com?subject=Hi] [--hidden] cwd=/tmp");
  EXPECT_EQ(wait_exit(first.pid), 0);
  ::close(first.out);
  ::close(second.out);
}

}  // namespace
}  // namespace tw
