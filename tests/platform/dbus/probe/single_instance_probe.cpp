// Claims the single-instance guard under the name given as its first
// argument and reports on stdout what happened: "primary", then the first
// later launch ("launch" with its arguments and folder), or "handed-over".

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string id = std::getenv("PROBE_APP_ID") != nullptr ? std::getenv("PROBE_APP_ID") : "com.tarnwick.probe";
  auto guard = tw::SingleInstance::acquire(id, argc, argv);
  if (guard->role() == tw::SingleInstance::Role::handed_over) {
    std::printf("handed-over %d\n", guard->exit_code());
    return guard->exit_code();
  }
  std::printf("primary\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  guard->on_second_launch([loop](tw::SecondLaunch launch) {
    std::string line = "launch";
    for (const std::string& arg : launch.args) line += " [" + arg + "]";
    line += " cwd=" + launch.cwd;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
