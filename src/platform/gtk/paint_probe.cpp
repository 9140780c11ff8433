#include "platform/gtk/paint_probe.hpp"

#ifdef TARNWICK_E2E

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/json_writer.hpp"

namespace tw {
namespace {

constexpr const char* HANDLER = "tarnwickPainted";

// A frame is on screen once the animation frame that follows the element has
// run and the task after it: the rendering update sits between the two.
constexpr const char* PROBE_SCRIPT = R"JS((() => {
  const selector = @SELECTOR@;
  let seen = false;
  const check = () => {
    if (seen || document.querySelector(selector) === null) return;
    seen = true;
    observer.disconnect();
    const found = performance.now();
    requestAnimationFrame(() => setTimeout(() => {
      const nav = performance.getEntriesByType("navigation")[0];
      const resources = performance.getEntriesByType("resource");
      window.webkit.messageHandlers.tarnwickPainted.postMessage(JSON.stringify({
        origin: performance.timeOrigin, painted: performance.now(), found,
        responseEnd: nav?.responseEnd, domContentLoaded: nav?.domContentLoadedEventEnd,
        resourcesEnd: Math.max(0, ...resources.map((r) => r.responseEnd)),
      }));
    }, 0));
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true, attributes: true });
  check();
})();)JS";

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  // The same clock a benchmark reads before it starts the process.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  gchar* timings = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("painted %lld %s\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, timings);
  g_free(timings);
  std::fflush(stdout);
}

}  // namespace

void install_paint_probe(WebKitUserContentManager* content) {
  const char* selector = std::getenv("TARNWICK_E2E_PAINT_PROBE");
  if (selector == nullptr || *selector == '\0') return;
  std::string quoted;
  json::write_string(quoted, selector);
  std::string source(PROBE_SCRIPT);
  source.replace(source.find("@SELECTOR@"), 10, quoted);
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
