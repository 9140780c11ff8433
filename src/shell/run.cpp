#include "shell/run.hpp"

#include <pthread.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/legacy_migration.hpp"
#include "async/blocking_pool.hpp"
#include "async/runtime.hpp"
#include "files/temp_attachments.hpp"
#include "commands/command_handler.hpp"
#include "shell/app_desktop.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/default_client.hpp"
#include "shell/mail_engine_hooks.hpp"
#include "shell/main_window.hpp"
#include "shell/mailto.hpp"
#include "shell/notify.hpp"
#include "shell/setup.hpp"
#include "shell/tray_menu.hpp"
#include "shell/ui_text.hpp"
#ifdef TARNWICK_E2E
#include "shell/test_commands.hpp"
#endif
#include "platform/app.hpp"
#include "platform/drawing.hpp"
#include "platform/embedded_assets.hpp"
#include "platform/notifications.hpp"
#include "platform/single_instance.hpp"
#include "platform/web_process_env.hpp"
#include "platform/window_state.hpp"
#include "secrets/secret_service_store.hpp"
#include "sinks/event_sinks.hpp"
#include "store/atomic_file.hpp"
#include "store/data_dir.hpp"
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

void install_event_sinks(const std::shared_ptr<AppDesktop>& desktop) {
  install_mail_event_sink([desktop](const MailEvent& event) {
    std::string payload;
    serialize_mail_event(payload, event);
    desktop->emit("mail-event", std::move(payload));
  });
  install_new_mail_sink([desktop](const std::string& account_id, const std::vector<MessageSummary>& messages) {
    notify_new_mail(*desktop, account_id, messages);
  });
}

}  // namespace

int run(int argc, char** argv) {
  // A second launch hands its command line to the running program before
  // anything else is built.
  auto instance = SingleInstance::acquire(APP_IDENTIFIER, argc, argv);
  if (instance->role() == SingleInstance::Role::handed_over) return instance->exit_code();
  // From here on this is the only instance: a temporary file in the data
  // directory that is older than this moment belongs to a save nobody will finish.
  const auto started = std::chrono::system_clock::now();

  std::optional<AppContext> context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "building the application context failed\n");
    return 101;
  }

  const std::vector<std::string> args(argv, argv + argc);
  ApplicationOptions options;
  options.page_language = page_language_tag();
  options.start_failure = ui_text("Tarnwick Mail konnte nicht gestartet werden", "Tarnwick Mail could not be started");
  bool automation = false;
  for (const std::string& arg : args) {
    if (arg == "--automation") automation = true;
  }
#ifdef TARNWICK_E2E
  options.automation = automation;
#else
  if (automation) std::fprintf(stderr, "automation is not available in this build\n");
#endif

  ShellFlags& flags = shell_flags();
  auto desktop = std::make_shared<AppDesktop>();
  auto credentials = std::make_shared<SecretServiceStore>();
  const std::shared_ptr<MailEngine> mail = make_mail_engine(credentials, BlockingPool::shared());
  const MailEngineHooks engine = mail_engine_hooks();

  ShellHooks hooks;
  hooks.navigation = [desktop](const AppShell&, const NavigationRequest& request) {
    const NavigationDecision decision = decide_navigation(request);
    if (decision.open_external) open_external(*desktop, request.url);
    return decision.allow;
  };
  hooks.close_requested = [desktop, &flags](const AppShell&, std::string_view label) {
    if (label == "main") on_close_requested(*desktop, flags);
  };
  hooks.file_drop = [desktop](const AppShell&, std::string_view label, DropPhase phase,
                              std::vector<std::string> paths) {
    if (label == "main") on_file_drop(*desktop, phase, paths);
  };
  hooks.exit_requested = [desktop, &flags, quit = engine.quit](const AppShell&, std::optional<int> code) {
    return on_exit_request(*desktop, flags, quit, code);
  };
  hooks.tray_exists = [&flags] { return flags.tray_available.load(); };

#ifdef TARNWICK_E2E
  FileDropHook file_drop_hook = hooks.file_drop;
#endif
  Runtime& runtime = Runtime::shared();
  Application app(*context, runtime, std::move(hooks), options);
  desktop->attach(app.shell());
  CommandServices services;
  services.executor = runtime.executor();
  services.shell = std::make_shared<DesktopShell>(desktop, flags);
  services.credentials = credentials;
  services.engine = mail;
  InvokeHandler commands = make_command_handler(std::move(services));
#ifdef TARNWICK_E2E
  commands = make_test_commands(app.shell(), std::move(file_drop_hook), std::move(commands));
#endif
  app.set_invoke_handler(std::move(commands));
  // Once the quit sequence has begun (the window hidden, the sessions closing), a launch taken
  // here would be lost with this process: it waits and goes to the program's next start.
  instance->on_second_launch([desktop, &flags](SecondLaunch launch) {
    if (flags.exit_hidden_once.load()) return false;
    on_second_instance(*desktop, launch.args, launch.cwd);
    return true;
  });

  const int code = app.run([&](AppShell shell) -> Result<void> {
    SetupSteps steps;
    steps.data_home = [] { return user_data_home(); };
    steps.set_data_dir = [&app](const std::filesystem::path& dir) {
      DATA_DIR.set(dir);
      app.set_window_state_file(data_dir_join(WINDOW_STATE_FILE));
    };
    steps.migrate = [](const std::filesystem::path& home) { migrate_legacy_data(home); };
    // The warm-up's connects overlap the preload's file reads and the window's start.
    steps.preload_lists = [preload = engine.preload_lists, warm_up = engine.warm_up, &runtime] {
      BlockingPool::shared().spawn(preload);
      boost::asio::post(runtime.executor(), [warm_up, executor = runtime.executor()] { warm_up(executor); });
    };
    steps.install_sinks = [desktop] { install_event_sinks(desktop); };
    steps.create_window = [&app, shell] { return create_main_window(app, shell); };
    steps.setup_tray = [desktop, &flags] {
      desktop->attach_tray(setup_tray(desktop, flags));
      if (auto notifier = Notifier::create(std::string(APP_NAME), std::string(APP_IDENTIFIER))) {
        desktop->attach_notifier(std::move(notifier).value());
      } else {
        std::fprintf(stderr, "[notify] %s\n", format_command_error(notifier.error()).c_str());
      }
    };
    steps.handle_cli_mailto = [desktop](const std::vector<std::string>& argv_list) {
      handle_cli_mailto(*desktop, argv_list);
    };
    steps.show_window = [desktop] { show_main_window_at_start(*desktop); };
    steps.start_watchers_task = [&runtime, start = engine.start_watchers] {
      boost::asio::post(runtime.executor(), start);
    };
    steps.purge_temp_task = [started] {
      BlockingPool::shared().spawn([started] {
        purge_temp_files();
        remove_stale_temp_files_below(data_dir_base(), started);
      });
    };
    return run_setup(steps, args, flags);
  });
  desktop->detach();
  runtime.stop();
  // No blocking job (a credential lookup, a name resolution, the purge) may
  // still run while the process destroys what it works with.
  BlockingPool::shared().join();
  // After an installed update the program starts anew in this process.
  if (restart_requested()) {
    // The new process must become the first instance, not hand over to us.
    instance.reset();
    drop_gl_settings();
    drop_web_process_environment();
    const CommandError failed = restart_program(std::vector<std::string>(argv, argv + argc));
    std::fprintf(stderr, "[updater] %s\n", format_command_error(failed).c_str());
  }
  return code;
}

}  // namespace tw
