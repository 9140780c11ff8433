#include "platform/single_instance.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <utility>

namespace tw {

struct SingleInstance::Impl {
  GApplication* app = nullptr;
  std::function<void(SecondLaunch)> handler;
  std::vector<SecondLaunch> waiting;

  ~Impl() {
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
    impl.handler(std::move(launch));
  } else {
    impl.waiting.push_back(std::move(launch));
  }
  return 0;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(std::string_view app_id, int argc, char** argv) {
  std::unique_ptr<SingleInstance> guard(new SingleInstance());
  guard->impl_ = std::make_unique<Impl>();
  const std::string id(app_id);
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  guard->impl_->app = app;
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), guard->impl_.get());

  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::fprintf(stderr, "[instance] running without the single-instance guard: %s\n", error->message);
    g_error_free(error);
    return guard;
  }
  if (!g_application_get_is_remote(app)) return guard;

  // The running instance takes the whole command line and its folder; this
  // process ends with the status it answers.
  guard->role_ = Role::handed_over;
  guard->exit_code_ = g_application_run(app, argc, argv);
  return guard;
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::on_second_launch(std::function<void(SecondLaunch)> handler) {
  impl_->handler = std::move(handler);
  for (SecondLaunch& launch : std::exchange(impl_->waiting, {})) impl_->handler(std::move(launch));
}

}  // namespace tw
