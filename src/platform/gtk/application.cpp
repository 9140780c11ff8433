#include <gtk/gtk.h>

#include <cstdio>
#include <random>
#include <utility>

#include "platform/gtk/state.hpp"
#include "platform/gtk/window_icon.hpp"

namespace tw {
namespace {

std::string random_token() {
  std::random_device device;
  std::string token;
  constexpr char HEX[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token.push_back(HEX[device() % 16]);
  return token;
}

void configure_settings(WebKitWebView* view, bool automation) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, FALSE);
  // DNS prefetching and hyperlink auditing have no switch any more in this
  // WebKit; the page's policy (connect-src 'self') keeps pings home.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, automation);
#else
  (void)automation;
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
}

struct WindowSignals {
  ApplicationState* state;
  WindowEntry* entry;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& signals = *static_cast<WindowSignals*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_internal_url(url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The page never leaves its own origin and never opens a second window.
  webkit_policy_decision_ignore(decision);
  if (signals.state->hooks.open_external) signals.state->hooks.open_external(url);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowSignals*>(data)->entry->listeners.clear();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& signals = *static_cast<WindowSignals*>(data);
  if (signals.state->hooks.close_requested) {
    signals.state->hooks.close_requested(signals.entry->label);
  } else {
    signals.state->exit_code = 0;
    g_main_loop_quit(signals.state->loop);
  }
  return TRUE;
}

// Only an automation session closes a view (when it ends); the program then
// ends as a browser would.
void on_view_close(WebKitWebView*, gpointer data) {
  auto& signals = *static_cast<WindowSignals*>(data);
  if (!signals.state->options.automation) return;
  g_main_loop_quit(signals.state->loop);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "[platform] the web content process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto& state = *static_cast<ApplicationState*>(data);
  WindowEntry* entry = state.window("main");
  if (entry == nullptr) return nullptr;
  gtk_widget_show_all(entry->window);
  return entry->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tarnwick-mail");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void AppShell::emit(std::string_view window_label, std::string_view event, std::string payload_json) const {
  if (!is_valid_event_name(event)) return;
  const bool schedule = state_->emits.push(
      PageEvent{std::string(window_label), std::string(event), std::move(payload_json)});
  if (schedule) run_on_main([state = state_] { deliver_events(*state); });
}

void AppShell::show_window(std::string_view label) const {
  run_on_main([state = state_, label = std::string(label)] {
    if (WindowEntry* entry = state->window(label)) {
      gtk_window_deiconify(GTK_WINDOW(entry->window));
      gtk_widget_show_all(entry->window);
      gtk_window_present(GTK_WINDOW(entry->window));
    }
  });
}

void AppShell::hide_window(std::string_view label) const {
  run_on_main([state = state_, label = std::string(label)] {
    if (WindowEntry* entry = state->window(label)) gtk_widget_hide(entry->window);
  });
}

void AppShell::exit(int code) const {
  run_on_main([state = state_, code] {
    state->exit_code = code;
    if (state->loop != nullptr) g_main_loop_quit(state->loop);
  });
}

boost::asio::any_io_executor AppShell::executor() const { return state_->runtime.executor(); }

const AppContext& AppShell::context() const { return state_->context; }

Application::Application(AppContext context, Runtime& runtime, ShellHooks hooks, ApplicationOptions options)
    : state_(std::make_shared<ApplicationState>(context, runtime, std::move(hooks), options)) {
  state_->bridge_token = random_token();
}

void Application::set_invoke_handler(std::shared_ptr<InvokeHandler> handler) {
  state_->handler = std::move(handler);
}

Application::~Application() = default;

AppShell Application::shell() const { return AppShell(state_); }

Result<void> Application::create_window(const WindowOptions& options) {
  if (state_->web_context == nullptr) {
    return command_error_new(ErrorCode::unknown, "the application is not running");
  }
  if (state_->window(options.label) != nullptr) {
    return command_error_new(ErrorCode::unknown, "a window labelled " + options.label + " exists");
  }
  auto entry = std::make_unique<WindowEntry>();
  entry->label = options.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", state_->web_context, "user-content-manager", content,
      "is-controlled-by-automation", state_->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  configure_settings(view, state_->options.automation);

  const GdkRGBA background{options.background.r / 255.0, options.background.g / 255.0,
                           options.background.b / 255.0, options.background.a / 255.0};
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  entry->window = window;
  entry->view = view;
  WindowEntry& ref = *entry;
  state_->windows.emplace(options.label, std::move(entry));

  install_bridge(*state_, ref, webkit_web_view_get_user_content_manager(view));
  auto* signals = new WindowSignals{state_.get(), &ref};
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), signals);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), signals);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), signals);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), signals,
                        [](gpointer p, GClosure*) { delete static_cast<WindowSignals*>(p); },
                        GConnectFlags{});

  webkit_web_view_load_uri(view, asset_url(options.page).c_str());
  if (options.visible) gtk_widget_show_all(window);
  return {};
}

int Application::run(std::function<Result<void>(AppShell)> setup) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Tarnwick Mail konnte nicht gestartet werden: no display\n");
    return 1;
  }
  set_default_window_icon();
  // The page keeps its remembered values in local storage, so the web data
  // lives beside the program's other per-user files.
  const std::string identifier(state_->context.identifier);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr);
  WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir, "base-cache-directory",
      cache_dir, nullptr));
  g_free(data_dir);
  g_free(cache_dir);
  state_->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(state_->web_context, TRUE);
  webkit_web_context_set_cache_model(state_->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (state_->options.automation) {
    webkit_web_context_set_automation_allowed(state_->web_context, TRUE);
    g_signal_connect(state_->web_context, "automation-started", G_CALLBACK(on_automation_started),
                     state_.get());
  }
  register_asset_scheme(*state_);

  state_->loop = g_main_loop_new(nullptr, FALSE);
  auto result = setup(shell());
  if (!result) {
    std::fprintf(stderr, "Tarnwick Mail konnte nicht gestartet werden: %s\n",
                 format_command_error(result.error()).c_str());
    return 1;
  }
  g_main_loop_run(state_->loop);
  g_main_loop_unref(state_->loop);
  state_->loop = nullptr;
  return state_->exit_code;
}

}  // namespace tw
