#include "platform/single_instance.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace tw {

struct SingleInstance::Impl {
  GApplication* app = nullptr;
  std::function<bool(SecondLaunch)> handler;
  std::vector<SecondLaunch> waiting;
  // Launches the handler declined, unanswered until this guard ends.
  std::vector<GApplicationCommandLine*> declined;

  ~Impl() {
    // Each is answered as it is let go: not taken, so it tries again once this process is gone.
    for (GApplicationCommandLine* command_line : declined) {
      g_application_command_line_set_exit_status(command_line, 1);
      g_object_unref(command_line);
    }
    if (app == nullptr) return;
    // A second launch's answer may still wait on the bus; it goes out before this process ends,
    // or that launch would report a failure. Only the running instance answers: a launch that
    // handed over, or one that runs without the guard, holds no registration to ask.
    if (g_application_get_is_registered(app) && !g_application_get_is_remote(app)) {
      if (GDBusConnection* bus = g_application_get_dbus_connection(app)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(app);
  }
};

namespace {

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& impl = *static_cast<SingleInstance::Impl*>(data);
  SecondLaunch launch;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  launch.cwd = cwd != nullptr ? cwd : "";
  if (impl.handler) {
    if (!impl.handler(std::move(launch))) {
      // The answer goes out when the last reference to the command line goes; holding it keeps
      // the launch waiting until this instance ends, when a new claim of the name can succeed.
      impl.declined.push_back(G_APPLICATION_COMMAND_LINE(g_object_ref(command_line)));
      return 1;
    }
  } else {
    impl.waiting.push_back(std::move(launch));
  }
  // Taken: the launch ends with 0. A later launch reads any other status as a hand-over that never
  // reached this instance and tries again, so a launch this instance took never answers otherwise.
  return 0;
}

// A running instance that is ending has stopped serving its main loop but still holds the name
// until its process ends: a later launch's call to it then waits and fails when it is gone. Such
// a launch tries again, this many times in all, a pause before each that doubles from the first.
constexpr int CLAIM_TRIES = 6;
constexpr std::chrono::milliseconds FIRST_PAUSE{100};

// The bus answered for the instance that held the name: it ended before it answered, or was gone
// (or no longer served the application) when the call came. A bus that refuses this process the
// name answers none of these. (Without a session bus GLib registers the application on its own.)
bool instance_went_away(const GError* error) {
  for (const GDBusError code :
       {G_DBUS_ERROR_NO_REPLY, G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
        G_DBUS_ERROR_UNKNOWN_OBJECT, G_DBUS_ERROR_UNKNOWN_INTERFACE, G_DBUS_ERROR_UNKNOWN_METHOD}) {
    if (g_error_matches(error, G_DBUS_ERROR, code)) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(std::string_view app_id, int argc, char** argv) {
  std::unique_ptr<SingleInstance> guard(new SingleInstance());
  guard->impl_ = std::make_unique<Impl>();
  const std::string id(app_id);
  std::chrono::milliseconds pause = FIRST_PAUSE;
  for (int tries_left = CLAIM_TRIES - 1;; --tries_left) {
    GApplication* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    guard->impl_->app = app;
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), guard->impl_.get());
    guard->role_ = Role::primary;
    guard->exit_code_ = 0;

    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
      // Registering asks the instance that holds the name for its actions.
      const bool again = tries_left > 0 && instance_went_away(error);
      if (!again) {
        std::fprintf(stderr, "[instance] running without the single-instance guard: %s\n", error->message);
        g_error_free(error);
        return guard;
      }
      std::fprintf(stderr, "[instance] the running instance did not answer (%s); trying again\n",
                   error->message);
      g_error_free(error);
    } else if (!g_application_get_is_remote(app)) {
      return guard;
    } else {
      // The running instance takes the whole command line and its folder; this
      // process ends with the status it answers.
      guard->role_ = Role::handed_over;
      guard->exit_code_ = g_application_run(app, argc, argv);
      // Only a call that never reached the running instance ends otherwise than 0 (GLib has said
      // why): the launch was not run there, so trying again cannot run it twice.
      if (guard->exit_code_ == 0 || tries_left == 0) return guard;
      std::fprintf(stderr, "[instance] the running instance did not take the launch; trying again\n");
    }
    guard->impl_->app = nullptr;
    g_object_unref(app);
    g_usleep(static_cast<gulong>(std::chrono::microseconds(pause).count()));
    pause *= 2;
  }
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::on_second_launch(std::function<bool(SecondLaunch)> handler) {
  impl_->handler = std::move(handler);
  for (SecondLaunch& launch : std::exchange(impl_->waiting, {})) impl_->handler(std::move(launch));
}

}  // namespace tw
