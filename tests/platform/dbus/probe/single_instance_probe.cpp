// Claims the single-instance guard under the name in PROBE_APP_ID and
// reports on stdout what happened: "handed-over" with the status the launch
// ends with, or "primary" with its own arguments, then the first later launch
// ("launch" with its arguments and folder), after which it ends at once.
//
// PROBE_ENDING makes the primary behave as the program does while it ends
// but still holds the name, telling each call it leaves unanswered ("call"
// with the method) and ending when its standard input closes:
//   loop          it serves its main loop no more, so no call is answered;
//   command-line  it answers the registration's questions but not the
//                 hand-over of a command line;
//   declining     it serves its loop but its handler declines every launch
//                 ("declined" with its arguments), as the program does once
//                 its quit sequence has begun.

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/single_instance.hpp"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// On the bus connection's worker thread, before anything dispatches the call.
GDBusMessage* hold_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  const bool command_line_only = data != nullptr;
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  const std::string member = g_dbus_message_get_member(message);
  if (command_line_only && member != "CommandLine") return message;
  const std::string line = "call " + member + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
  if (!command_line_only) return message;  // waits for a main loop that does not run
  g_object_unref(message);
  return nullptr;
}

void wait_for_stdin_end() {
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string id = std::getenv("PROBE_APP_ID") != nullptr ? std::getenv("PROBE_APP_ID") : "com.tarnwick.probe";
  auto guard = tw::SingleInstance::acquire(id, argc, argv);
  if (guard->role() == tw::SingleInstance::Role::handed_over) {
    say("handed-over " + std::to_string(guard->exit_code()));
    return guard->exit_code();
  }

  std::string line = "primary";
  for (int i = 1; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
  const std::string ending = std::getenv("PROBE_ENDING") != nullptr ? std::getenv("PROBE_ENDING") : "";
  GDBusConnection* bus = nullptr;
  if (!ending.empty() && ending != "declining") {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return 3;
    g_dbus_connection_add_filter(bus, hold_calls, ending == "command-line" ? bus : nullptr, nullptr);
  }
  say(line);
  if (ending == "loop") {
    wait_for_stdin_end();
    g_object_unref(bus);
    return 0;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const bool declining = ending == "declining";
  guard->on_second_launch([loop, declining](tw::SecondLaunch launch) {
    std::string text = declining ? "declined" : "launch";
    for (const std::string& arg : launch.args) text += " [" + arg + "]";
    say(text + " cwd=" + launch.cwd);
    if (declining) return false;
    g_main_loop_quit(loop);
    return true;
  });
  if (ending == "command-line" || declining) {
    g_unix_fd_add(
        STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
          char buffer[64];
          if (::read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
  }
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  if (bus != nullptr) g_object_unref(bus);
  return 0;
}
