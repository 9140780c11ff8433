#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef TARNWICK_E2E
#include "lib/test_commands.hpp"
#endif
#include "platform/app.hpp"
#include "platform/embedded_assets.hpp"
#include "platform/runtime.hpp"
#include "updater/restart.hpp"

namespace tw {
namespace {

constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;

// The context is built on a thread of its own with a large stack and handed
// over finished.
std::optional<AppContext> build_context_on_thread() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->context = build_app_context(embedded_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fprintf(stderr, "cannot start the context thread (error %d)\n", started);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return job.context;
}

}  // namespace

int run(int argc, char** argv) {
  std::optional<AppContext> context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "building the application context failed\n");
    return 101;
  }

  ApplicationOptions options;
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }
#ifdef TARNWICK_E2E
  options.automation = automation;
#else
  if (automation) std::fprintf(stderr, "automation is not available in this build\n");
#endif

  Runtime runtime;
  Application app(*context, runtime, ShellHooks{}, options);
  // The command table is not wired in yet: the program knows no command,
  // except the probes of the end-to-end test build.
#ifdef TARNWICK_E2E
  app.set_invoke_handler(make_test_commands(app.shell()));
#endif

  const int code = app.run([&app](AppShell shell) -> Result<void> {
    WindowOptions main;
    main.label = "main";
    main.title = "Tarnwick Mail";
    main.width = 1360;
    main.height = 860;
    main.min_width = 960;
    main.min_height = 600;
    main.background = Rgba{244, 241, 239, 255};
    auto created = app.create_window(main);
    if (!created) return created;
    shell.show_window("main");
    return {};
  });
  runtime.stop();
  // After an installed update the program starts anew in this process.
  if (restart_requested()) {
    const CommandError failed = restart_program(std::vector<std::string>(argv, argv + argc));
    std::fprintf(stderr, "[updater] %s\n", format_command_error(failed).c_str());
  }
  return code;
}

}  // namespace tw
