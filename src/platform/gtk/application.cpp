#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>
#include <utility>

#include "platform/assets.hpp"
#include "platform/gtk/drawing_probe.hpp"
#include "platform/gtk/paint_probe.hpp"
#include "platform/gtk/state.hpp"
#include "platform/gtk/window_icon.hpp"
#include "store/data_dir.hpp"

namespace tw {
namespace {

std::string random_token() {
  std::random_device device;
  std::string token;
  constexpr char HEX[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token.push_back(HEX[device() % 16]);
  return token;
}

// <link rel=preconnect> and <link rel=dns-prefetch> reach the network without
// asking any content security policy: in a message they would tell the sender
// that it was opened, and from where, while its remote content is blocked.
// The page itself uses neither.
void turn_off_link_hints(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "LinkPreconnect" || id == "LinkDNSPrefetch") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

void configure_settings(WebKitWebView* view, bool automation, DrawingPath drawing) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (drawing == DrawingPath::cpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_webgl(settings, FALSE);
  // Hyperlink auditing has no switch any more in this WebKit; the page's
  // policy (connect-src 'self') keeps pings home. DNS prefetching is a
  // feature of the <link> element now, turned off with preconnecting.
  turn_off_link_hints(settings);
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
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationRequest request;
  request.url = uri != nullptr ? uri : "";
  request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // WebKitGTK does not say which frame navigates; a navigation aimed at a
  // named frame is at least known not to be the page's own.
  request.main_frame = request.new_window || webkit_navigation_action_get_frame_name(action) == nullptr;
  request.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  const AppShell shell = signals.state->shell();
  const bool allow = signals.state->hooks.navigation ? signals.state->hooks.navigation(shell, request)
                                                     : is_internal_url(request.url);
  // The page never opens a second window.
  if (allow && !request.new_window) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowSignals*>(data)->entry->listeners.clear();
}

// A log-out, a shutdown or an interrupt asks to end the program as Quit
// does, so work still pending is committed before the exit.
gboolean on_end_signal(gpointer data) {
  static_cast<ApplicationState*>(data)->shell().request_exit(0);
  return G_SOURCE_CONTINUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& signals = *static_cast<WindowSignals*>(data);
  const AppShell shell = signals.state->shell();
  if (signals.state->hooks.close_requested) {
    signals.state->hooks.close_requested(shell, signals.entry->label);
  } else {
    shell.request_exit(0);
  }
  return TRUE;
}

void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  static_cast<WindowSignals*>(data)->entry->active.store(gtk_window_is_active(GTK_WINDOW(window)) != FALSE);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WindowSignals*>(data)->entry->iconified.store(
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  return FALSE;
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

// Main thread: the view back from where it was drawn while the window waited.
// It moves without being unrealized: drawn through the GPU, a view lets go of
// its last frame when unrealized, and the window would show its background
// until the page next changed. Only GTK 3's deprecated reparent keeps a
// widget realized between two realized windows; removing and adding do not.
void return_view_to_window(WindowEntry& entry) {
  if (entry.offscreen == nullptr) return;
  if (entry.frame_handler != 0) {
    g_signal_handler_disconnect(entry.view, entry.frame_handler);
    entry.frame_handler = 0;
  }
  gtk_widget_realize(entry.window);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_reparent(GTK_WIDGET(entry.view), entry.window);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_destroy(entry.offscreen);
  entry.offscreen = nullptr;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto& state = *static_cast<ApplicationState*>(data);
  WindowEntry* entry = state.window("main");
  if (entry == nullptr) return nullptr;
  return_view_to_window(*entry);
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

DrawingPath drawing_path(ApplicationState& state) {
  if (!state.drawing) {
    const DrawingChoice choice = state.drawing_choice.get();
    state.drawing = choice.path;
    std::fprintf(stderr, "[platform] the web view draws %s: %s\n",
                 choice.path == DrawingPath::cpu ? "on the CPU" : "through the GPU", choice.reason.c_str());
  }
  return *state.drawing;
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

namespace {

void on_page_hook_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  if (JSCValue* value =
          webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  (*done)();
}

}  // namespace

void AppShell::call_page_hook(std::string_view label, std::string_view hook,
                              std::function<void()> done) const {
  run_on_main([state = state_, label = std::string(label), hook = std::string(hook), done = std::move(done)] {
    WindowEntry* entry = state->window(label);
    if (entry == nullptr || entry->view == nullptr) {
      done();
      return;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "hook", g_variant_new_string(hook.c_str()));
    constexpr const char* BODY =
        "const f = window[hook]; if (typeof f === 'function') await f(); return null;";
    webkit_web_view_call_async_javascript_function(entry->view, BODY, -1, g_variant_builder_end(&args),
                                                   nullptr, nullptr, nullptr, on_page_hook_done,
                                                   new std::function<void()>(std::move(done)));
  });
}

namespace {

// Main thread. Also ends a wait for the page's first view: the window is shown now.
void present_window(WindowEntry& entry) {
  entry.show_when_drawn = false;
  if (entry.show_timer != 0) {
    g_source_remove(entry.show_timer);
    entry.show_timer = 0;
  }
  return_view_to_window(entry);
  gtk_window_deiconify(GTK_WINDOW(entry.window));
  gtk_widget_show_all(entry.window);
  gtk_window_present(GTK_WINDOW(entry.window));
}

// The view drew in `offscreen`. Shown from an idle callback: the view moves
// between windows, which it must not do while it draws.
gboolean on_offscreen_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  if (!entry.viewed || entry.framed) return FALSE;
  entry.framed = true;
#ifdef TARNWICK_E2E
  paint_probe_note("framed");
#endif
  if (entry.drawn && entry.show_when_drawn) {
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto& waiting = *static_cast<WindowEntry*>(p);
          if (waiting.show_when_drawn) present_window(waiting);
          return G_SOURCE_REMOVE;
        },
        &entry);
  }
  return FALSE;
}

}  // namespace

void on_window_viewed(WindowEntry& entry) { entry.viewed = true; }

void on_window_drawn(WindowEntry& entry) {
  entry.drawn = true;
  if (!entry.show_when_drawn) return;
  if (entry.offscreen != nullptr && !entry.framed) return;
  present_window(entry);
}

void AppShell::show_window(std::string_view label) const {
  run_on_main([state = state_, label = std::string(label)] {
    WindowEntry* entry = state->window(label);
    if (entry == nullptr) return;
    // A launch handed over during the start (a mailto: link) joins the start's wait: shown now, the
    // window would stand empty until the page's first view, which brings it up anyway.
    if (entry->show_when_drawn) return;
    present_window(*entry);
  });
}

void AppShell::show_window_when_drawn(std::string_view label, std::chrono::milliseconds at_most) const {
  run_on_main([state = state_, label = std::string(label), at_most] {
    WindowEntry* entry = state->window(label);
    if (entry == nullptr) return;
    if (entry->drawn) {
      present_window(*entry);
      return;
    }
    // The page draws its first view off the screen at the window's size, so
    // the window, once mapped, shows that frame instead of its background.
    if (entry->offscreen == nullptr && !gtk_widget_get_visible(entry->window)) {
      gtk_widget_realize(entry->window);
      int width = 0;
      int height = 0;
      gtk_window_get_size(GTK_WINDOW(entry->window), &width, &height);
      GtkWidget* view = GTK_WIDGET(entry->view);
      entry->offscreen = gtk_offscreen_window_new();
      gtk_window_set_default_size(GTK_WINDOW(entry->offscreen), width, height);
      g_object_ref(view);
      gtk_container_remove(GTK_CONTAINER(entry->window), view);
      gtk_container_add(GTK_CONTAINER(entry->offscreen), view);
      g_object_unref(view);
      gtk_widget_show_all(entry->offscreen);
      entry->frame_handler = g_signal_connect(view, "draw", G_CALLBACK(on_offscreen_draw), entry);
    }
    entry->show_when_drawn = true;
    if (entry->show_timer != 0) g_source_remove(entry->show_timer);
    entry->show_timer = g_timeout_add(
        static_cast<guint>(at_most.count()),
        [](gpointer data) -> gboolean {
          auto& waiting = *static_cast<WindowEntry*>(data);
          waiting.show_timer = 0;
#ifdef TARNWICK_E2E
          if (waiting.show_when_drawn) paint_probe_note("limit");
#endif
          if (waiting.show_when_drawn) present_window(waiting);
          return G_SOURCE_REMOVE;
        },
        entry);
  });
}

void AppShell::hide_window(std::string_view label) const {
  run_on_main([state = state_, label = std::string(label)] {
    if (WindowEntry* entry = state->window(label)) gtk_widget_hide(entry->window);
  });
}

void AppShell::request_exit(std::optional<int> code) const {
  run_on_main([state = state_, code] {
    if (state->hooks.exit_requested && !state->hooks.exit_requested(state->shell(), code)) return;
    state->exit_code = code.value_or(0);
    if (state->loop != nullptr) g_main_loop_quit(state->loop);
  });
}

bool AppShell::is_window_focused(std::string_view label) const {
  std::lock_guard lock(state_->windows_mutex);
  const WindowEntry* entry = state_->window(label);
  return entry != nullptr && entry->visible.load() && entry->active.load() && !entry->iconified.load();
}

void AppShell::set_window_theme(std::string_view label, Theme theme) const {
  run_on_main([state = state_, label = std::string(label), theme] {
    if (state->window(label) == nullptr) return;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    // One window only, so the toolkit-wide preference is the window's.
    const gboolean dark = theme == Theme::dark || (theme == Theme::system && state->system_prefers_dark);
    // Setting it reloads the toolkit's theme even to the value it has: a tenth of a second of
    // the main thread at start, while the page waits for it to serve its files.
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    if ((current != FALSE) == (dark != FALSE)) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  });
}

void AppShell::set_window_background(std::string_view label, Rgba colour) const {
  run_on_main([state = state_, label = std::string(label), colour] {
    WindowEntry* entry = state->window(label);
    if (entry == nullptr) return;
    const GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string text = window_background_css(colour);
    const bool ok = gtk_css_provider_load_from_data(css, text.c_str(), -1, nullptr) != FALSE;
    if (ok) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(entry->window), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      webkit_web_view_set_background_color(entry->view, &rgba);
    }
    g_object_unref(css);
  });
}

bool AppShell::window_is_dark(std::string_view label) const {
  if (state_->window(label) == nullptr) return false;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
               nullptr);
  const std::string name = theme_name != nullptr ? theme_name : "";
  g_free(theme_name);
  const bool dark_theme = name.size() >= 5 && g_ascii_strcasecmp(name.c_str() + name.size() - 5, "-dark") == 0;
  return prefer_dark != FALSE || dark_theme;
}

boost::asio::any_io_executor AppShell::executor() const { return state_->runtime.executor(); }

const AppContext& AppShell::context() const { return state_->context; }

Application::Application(AppContext context, Runtime& runtime, ShellHooks hooks, ApplicationOptions options)
    : state_(std::make_shared<ApplicationState>(context, runtime, std::move(hooks), options)) {
  state_->bridge_token = random_token();
}

void Application::set_window_state_file(std::filesystem::path path) {
  state_->window_state_file = std::move(path);
  state_->saved_states = load_window_states(state_->window_state_file);
}

void Application::set_invoke_handler(InvokeHandler handler) {
  state_->invoke_handler = std::move(handler);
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
  configure_settings(view, state_->options.automation, drawing_path(*state_));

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
  {
    std::lock_guard lock(state_->windows_mutex);
    state_->windows.emplace(options.label, std::move(entry));
  }
  restore_window_state(*state_, ref);

  install_bridge(*state_, ref, webkit_web_view_get_user_content_manager(view));
#ifdef TARNWICK_E2E
  install_paint_probe(webkit_web_view_get_user_content_manager(view), window, GTK_WIDGET(view));
#endif
  auto* signals = new WindowSignals{state_.get(), &ref};
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), signals);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), signals);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), signals);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), signals);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), signals);
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), signals,
                        [](gpointer p, GClosure*) { delete static_cast<WindowSignals*>(p); },
                        GConnectFlags{});
  track_window_state(ref);
  install_file_drop(*state_, ref);
  install_print(*state_, ref);
  install_tooltip_gate(window, GTK_WIDGET(view));

  if (std::optional<std::string> page =
          page_document(state_->context.assets, state_->context.content_security_policy, options.page)) {
    GBytes* bytes = g_bytes_new(page->data(), page->size());
    webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", asset_url(options.page).c_str());
    g_bytes_unref(bytes);
  } else {
    webkit_web_view_load_uri(view, asset_url(options.page).c_str());
  }
  if (options.visible) gtk_widget_show_all(window);
  return {};
}

int Application::run(std::function<Result<void>(AppShell)> setup) {
  DrawingInputs drawing = machine_drawing_inputs();
  if (needs_renderer_name(drawing)) {
    // Asking a GPU's driver takes a while, so it runs beside the toolkit's start; nothing here
    // sets up EGL before the first web view.
    state_->drawing_choice = std::async(std::launch::async, [drawing]() mutable {
      drawing.gl_renderer = probe_gl_renderer();
      return choose_drawing_path(drawing);
    });
  } else {
    std::promise<DrawingChoice> known;
    known.set_value(choose_drawing_path(drawing));
    state_->drawing_choice = known.get_future();
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: no display\n", state_->options.start_failure.c_str());
    return 1;
  }
  set_default_window_icon();
  // The page keeps its remembered values in local storage, so the web data
  // lives beside the program's other per-user files.
  const std::string identifier(state_->context.identifier);
  // Both roots are closed to other users before the web view writes below
  // them with modes of its own choosing.
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    const std::filesystem::path root = std::filesystem::path(base) / identifier;
    if (auto error = make_private_root(root)) {
      std::fprintf(stderr, "[platform] %s: %s\n", root.c_str(), format_io_error(*error).c_str());
    }
  }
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
  if (!state_->options.page_language.empty()) {
    const gchar* languages[] = {state_->options.page_language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(state_->web_context, languages);
  }
  // The page preloads its main script and the fonts of its first frame; only a memory cache
  // hands those loads to the page's own requests, which would otherwise fetch every file again.
  webkit_web_context_set_cache_model(state_->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  if (state_->options.automation) {
    webkit_web_context_set_automation_allowed(state_->web_context, TRUE);
    g_signal_connect(state_->web_context, "automation-started", G_CALLBACK(on_automation_started),
                     state_.get());
  }
  register_asset_scheme(*state_);

  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    state_->system_prefers_dark = dark != FALSE;
  }
  state_->loop = g_main_loop_new(nullptr, FALSE);
  // Taken before the setup, so a signal that comes while it runs waits for the loop.
  std::vector<guint> signal_sources;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    signal_sources.push_back(g_unix_signal_add(signal, on_end_signal, state_.get()));
  auto result = setup(shell());
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", state_->options.start_failure.c_str(),
                 format_command_error(result.error()).c_str());
    for (const guint source : signal_sources) g_source_remove(source);
    return 1;
  }
  g_main_loop_run(state_->loop);
  for (const guint source : signal_sources) g_source_remove(source);
  save_window_states(*state_);
  g_main_loop_unref(state_->loop);
  state_->loop = nullptr;
  return state_->exit_code;
}

}  // namespace tw
