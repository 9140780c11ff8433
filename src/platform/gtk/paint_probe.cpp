#include "platform/gtk/paint_probe.hpp"

#ifdef TARNWICK_E2E

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/json_writer.hpp"

namespace tw {
namespace {

constexpr const char* HANDLER = "tarnwickPainted";

// A frame is on screen once the animation frame that follows the element has
// run and the task after it: the rendering update sits between the two, and
// `raf` (when that animation frame began) tells it apart from what came before.
constexpr const char* PROBE_SCRIPT = R"JS((() => {
  const pending = new Set(@SELECTORS@);
  const check = () => {
    for (const selector of pending) {
      if (document.querySelector(selector) === null) continue;
      pending.delete(selector);
      const found = performance.now();
      requestAnimationFrame(() => {
        const raf = performance.now();
        setTimeout(() => {
          const nav = performance.getEntriesByType("navigation")[0];
          const resources = performance.getEntriesByType("resource");
          window.webkit.messageHandlers.tarnwickPainted.postMessage(JSON.stringify({
            selector, origin: performance.timeOrigin, painted: performance.now(), found, raf,
            responseEnd: nav?.responseEnd, domContentLoaded: nav?.domContentLoadedEventEnd,
            resourcesEnd: Math.max(0, ...resources.map((r) => r.responseEnd)),
          }));
        }, 0);
      });
    }
    if (pending.size === 0) observer.disconnect();
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true, attributes: true });
  check();
})();)JS";

// The same clock a benchmark reads before it starts the process.
long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const long long now = monotonic_ns();
  gchar* timings = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("painted %lld %s\n", now, timings);
  g_free(timings);
  std::fflush(stdout);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  // Also in wall-clock milliseconds, the page's own clock (timeOrigin + now):
  // the page's reports reach this process later than they were taken.
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  std::printf("mapped %lld %.3f\n", monotonic_ns(),
              static_cast<double>(wall.tv_sec) * 1000.0 + static_cast<double>(wall.tv_nsec) / 1e6);
  std::fflush(stdout);
  return FALSE;
}

void on_unrealized(GtkWidget*, gpointer) { paint_probe_note("unrealized"); }

bool probing = false;

}  // namespace

void paint_probe_note(const char* what) {
  if (!probing) return;
  std::printf("%s %lld\n", what, monotonic_ns());
  std::fflush(stdout);
}

void install_paint_probe(WebKitUserContentManager* content, GtkWidget* window, GtkWidget* view) {
  const char* selector = std::getenv("TARNWICK_E2E_PAINT_PROBE");
  if (selector == nullptr || *selector == '\0') return;
  probing = true;
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(view, "unrealize", G_CALLBACK(on_unrealized), nullptr);
  // One selector per line; each is reported once, when its first frame is painted.
  std::string quoted = "[";
  std::string_view rest(selector);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (end > 0) {
      if (quoted.size() > 1) quoted += ',';
      json::write_string(quoted, rest.substr(0, end));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  quoted += ']';
  std::string source(PROBE_SCRIPT);
  const std::string_view marker = "@SELECTORS@";
  source.replace(source.find(marker), marker.size(), quoted);
  g_signal_connect(content, (std::string("script-message-received::") + HANDLER).c_str(),
                   G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, HANDLER);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace tw

#endif
