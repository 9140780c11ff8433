// A bare WebKitGTK page: a GTK window of the program's size with one web view
// (sandboxed and drawn on the same path as the program's) that loads a tiny inline page. When the page
// has painted its first frame it writes "painted <monotonic ns> <timings>" on standard
// output, the same report and the same clock as the program's start-up probe,
// and it keeps running until it is stopped, as the program does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <time.h>

#include <cstdio>

#include "platform/gtk/drawing_probe.hpp"

namespace {

constexpr const char* PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body><p id="ready">A bare page.</p>
<script>
const found = performance.now();
requestAnimationFrame(() => setTimeout(() => {
  const nav = performance.getEntriesByType("navigation")[0];
  window.webkit.messageHandlers.painted.postMessage(JSON.stringify({
    origin: performance.timeOrigin, painted: performance.now(), found,
    responseEnd: nav?.responseEnd, domContentLoaded: nav?.domContentLoadedEventEnd, resourcesEnd: 0,
  }));
}, 0));
</script></body></html>)HTML";

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  gchar* timings = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("painted %lld %s\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, timings);
  g_free(timings);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own start on the CPU path, so that the floor is measured on equal terms.
  tw::keep_gl_off_on_cpu_path();
  const tw::DrawingChoice drawing = tw::detect_drawing_path();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  if (drawing.path == tw::DrawingPath::cpu) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
