#include <jsc/jsc.h>
#include <malloc.h>

#include <boost/asio/post.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "async/blocking_pool.hpp"
#include "platform/ascii_json.hpp"
#include "platform/gtk/state.hpp"
#include "platform/updater_host.hpp"
#include "store/random_id.hpp"
#include "updater/updater.hpp"

namespace tw {
namespace {

constexpr const char* CHANNEL = "tarnwick";
// The bridge script's own report that the page put its first view on the page.
constexpr std::string_view DRAWN = "window.drawn";
// Its report, before that frame is drawn, that the first view is in.
constexpr std::string_view VIEWED = "window.viewed";

// Injected into the top frame of every page before the page's own script.
// The page reaches the back end only through the frozen object it defines;
// frames never get it. The token is spliced in as our own hex text.
constexpr std::string_view BRIDGE_SCRIPT = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tarnwick;
  if (!channel || window.top !== window) return;
  const token = "@TOKEN@";
  // Replies come as JSON text: a string crosses to the web process in one
  // copy, where an object tree is serialised and rebuilt value by value
  // (seconds for a list of 2,000 messages).
  // A large reply is named instead (after a NUL, which no JSON text starts
  // with) and its text fetched from the page's own origin: sent as a value it
  // would be copied three times over in the program's process.
  const fetchReply = window.fetch.bind(window);
  const read = (reply) =>
    reply.charCodeAt(0) === 0
      ? fetchReply("@ORIGIN@@PATH@" + reply.slice(1)).then((response) =>
          response.ok ? response.text().then((text) => JSON.parse(text)) : Promise.reject(new Error("reply lost")))
      : JSON.parse(reply);
  const post = (parts) => channel.postMessage([token, ...parts]).then(read);
  const listeners = new Map();
  let nextListener = 1;
  const bridge = {
    invoke(command, args) {
      if (typeof command !== "string") return Promise.reject(new Error("command must be a string"));
      let payload;
      try {
        payload = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        return Promise.reject(e);
      }
      if (typeof payload !== "string") return Promise.reject(new Error("arguments must be an object"));
      return post([command, payload]);
    },
    call(command, ...args) {
      return post([String(command), "", ...args.map(String)]);
    },
    async listen(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event: String(event), handler });
      try {
        await post(["event.listen", "", String(event), String(id)]);
      } catch (e) {
        listeners.delete(id);
        throw e;
      }
      let stopped = false;
      return () => {
        if (stopped) return;
        stopped = true;
        listeners.delete(id);
        post(["event.unlisten", "", String(event), String(id)]).catch(() => {});
      };
    },
  };
  Object.defineProperty(window, "__TARNWICK__", { value: Object.freeze(bridge) });
  // The window waits to be shown until the page has drawn a frame with its
  // first view in its root element (a page without one counts once its
  // document is in): shown earlier, it would show nothing but its background.
  // The frame is drawn between the first animation frame and the next.
  const drawn = () => {
    post(["window.viewed", ""]).catch(() => {});
    requestAnimationFrame(() => requestAnimationFrame(() => post(["window.drawn", ""]).catch(() => {})));
  };
  const watch = () => {
    const root = document.getElementById("root");
    if (!root || root.firstElementChild) return drawn();
    const observer = new MutationObserver(() => {
      if (!root.firstElementChild) return;
      observer.disconnect();
      drawn();
    });
    observer.observe(root, { childList: true });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch, { once: true });
  else watch();
  Object.defineProperty(window, "__TARNWICK_DISPATCH__", {
    value: (event, payloadText) => {
      const payload = JSON.parse(payloadText);
      for (const [id, listener] of [...listeners]) {
        if (listener.event !== event) continue;
        try {
          listener.handler({ event, id, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
})();)JS";

struct PendingReply {
  WebKitScriptMessageReply* reply;
  bool ok;
  std::string text;
};

void answer(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, const std::string& text) {
  if (!ok) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    return;
  }
  // The bridge script parses the text in the page. Taken from its bytes: the
  // C-string form first converts the whole text to two-byte characters.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// A message list of a few hundred summaries and more. Answered as a value,
// its text would become a string of the script engine, that string's
// serialised form and the message to the web process, each a copy of the
// whole in this process, freed only when the engine's allocator and
// collector get round to it: with three accounts' lists at once, these copies
// made most of the back end's peak. Fetched, it is read out of the one text
// in small pieces.
constexpr std::size_t LARGE_REPLY = 256 * 1024;

// Walking every arena takes milliseconds, which the main thread owes to the
// web view's frames and the replies behind this one.
void return_freed_memory() {
  BlockingPool::shared().spawn([] { malloc_trim(0); });
}

// A burst of commands (the start, a folder opened, a sync) leaves freed
// blocks between the ones still in use, which glibc keeps for reuse and never
// gives back by itself: a resident back end returns them once the page has
// asked nothing for a while (about 2 MB at idle after a start).
constexpr guint QUIET_SECONDS = 5;
guint quiet_timer = 0;

// Main thread.
void return_freed_memory_when_quiet() {
  if (quiet_timer != 0) g_source_remove(quiet_timer);
  quiet_timer = g_timeout_add_seconds(
      QUIET_SECONDS,
      [](gpointer) -> gboolean {
        quiet_timer = 0;
        return_freed_memory();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// A page that never fetches its reply (it went away meanwhile) leaves it
// here no longer than this.
constexpr guint LARGE_REPLY_KEPT_SECONDS = 60;

// Main thread. Keeps the text for the page to fetch and answers with its name.
void answer_large(ApplicationState& state, WebKitScriptMessageReply* reply, JSCContext* js, std::string text) {
  std::string name;
  if (make_uuid_simple(name)) {
    // Without a name nobody could guess, the reply goes as a value after all.
    answer(reply, js, true, text);
    return;
  }
  state.large_replies.insert_or_assign(name, std::move(text));
  struct Expiry {
    std::weak_ptr<ApplicationState> state;
    std::string name;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, LARGE_REPLY_KEPT_SECONDS,
      [](gpointer p) -> gboolean {
        auto* expiry = static_cast<Expiry*>(p);
        auto live = expiry->state.lock();
        if (live && take_large_reply(*live, expiry->name)) large_reply_released();
        return G_SOURCE_REMOVE;
      },
      new Expiry{state.weak_from_this(), name}, [](gpointer p) { delete static_cast<Expiry*>(p); });
  answer(reply, js, true, std::string(1, '\0') + name);
}

// Replies must be given on the main thread, in the page's script context.
InvokeResponder make_responder(ApplicationState& state, std::string command, WebKitScriptMessageReply* reply,
                               JSCContext* js) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  struct Target {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    ~Target() {
      WebKitScriptMessageReply* r = reply;
      JSCContext* c = js;
      run_on_main([r, c] {
        webkit_script_message_reply_unref(r);
        g_object_unref(c);
      });
    }
  };
  std::shared_ptr<Target> target(new Target{reply, js});
  // Here on the worker, so that the main thread hands over a one-byte string.
  // What the page waits for goes as a value, in one message: the fastest way.
  auto deliver = [target](bool ok, std::string text) {
    if (ok) escape_non_ascii(text);
    run_on_main([target, ok, text = std::move(text)]() mutable {
      answer(target->reply, target->js, ok, text);
      const bool large = text.size() >= LARGE_REPLY;
      std::string().swap(text);
      if (large) return_freed_memory();
      return_freed_memory_when_quiet();
    });
  };
  // A large reply behind what the page shows is fetched instead: leaner, but
  // it goes a few kilobytes per turn of the main loop, hundreds of
  // milliseconds for three lists when the machine is busy.
  auto deliver_behind = [target, weak = state.weak_from_this()](bool ok, std::string text) {
    if (ok) escape_non_ascii(text);
    run_on_main([target, weak, ok, text = std::move(text)]() mutable {
      return_freed_memory_when_quiet();
      if (ok && text.size() >= LARGE_REPLY) {
        if (auto live = weak.lock()) {
          answer_large(*live, target->reply, target->js, std::move(text));
          return;
        }
      }
      answer(target->reply, target->js, ok, text);
    });
  };
  return InvokeResponder(std::move(command), std::move(deliver), std::move(deliver_behind));
}

std::vector<std::string> string_parts(JSCValue* value) {
  std::vector<std::string> parts;
  if (!jsc_value_is_array(value)) return parts;
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const int count = jsc_value_to_int32(length);
  g_object_unref(length);
  if (count < 0 || count > 64) return parts;
  for (int i = 0; i < count; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
    const bool is_string = jsc_value_is_string(item);
    if (is_string) {
      char* text = jsc_value_to_string(item);
      parts.emplace_back(text);
      g_free(text);
    }
    g_object_unref(item);
    if (!is_string) return {};
  }
  return parts;
}

bool is_local_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string origin = std::string(ASSET_SCHEME) + "://localhost/";
  return uri != nullptr && std::string_view(uri).rfind(origin, 0) == 0;
}

UpdaterHost updater_host(ApplicationState& state, const std::string& label) {
  UpdaterHost host;
  host.config.endpoint = std::string(state.context.update_feed.endpoint);
  host.config.pubkey = std::string(state.context.update_feed.pubkey);
  host.config.current_version = std::string(state.context.version);
  host.config.installation_kind = installation_kind_from_environment();
  if (const char* appimage = g_getenv("APPIMAGE")) host.config.appimage = appimage;
  host.executor = state.runtime.executor();
  std::weak_ptr<ApplicationState> weak = state.shared_from_this();
  host.emit = [weak, label](std::string_view event, std::string payload) {
    auto live = weak.lock();
    if (!live || !is_valid_event_name(event)) return;
    if (live->emits.push(PageEvent{label, std::string(event), std::move(payload)})) {
      run_on_main([live] { deliver_events(*live); });
    }
  };
  host.restart = [weak] {
    run_on_main([weak] {
      auto live = weak.lock();
      if (live && live->loop != nullptr) g_main_loop_quit(live->loop);
    });
  };
  return host;
}

struct BridgeContext {
  ApplicationState* state;
  WindowEntry* entry;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& ctx = *static_cast<BridgeContext*>(data);
  ApplicationState& state = *ctx.state;
  WindowEntry& entry = *ctx.entry;
  JSCContext* js = jsc_value_get_context(value);

  std::vector<std::string> parts = string_parts(value);
  // A frame without the token, or a malformed message, learns nothing.
  if (parts.size() < 3 || parts[0] != state.bridge_token) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  const CallOrigin origin{.window_label = entry.label, .local = is_local_page(entry.view)};
  std::string command = std::move(parts[1]);

  if (command == VIEWED) {
    on_window_viewed(entry);
    answer(reply, js, true, "null");
    return TRUE;
  }
  if (command == DRAWN) {
    on_window_drawn(entry);
    answer(reply, js, true, "null");
    return TRUE;
  }

#ifdef TARNWICK_E2E
  if (command == "e2e_print" && origin.local) {
    const FrameworkReply result = print_for_test(state, entry, parts[2]);
    answer(reply, js, result.ok, result.text);
    return TRUE;
  }
#endif

  if (auto framework = parse_framework_command(command)) {
    FrameworkCommands commands(state.context, entry.listeners, state.resources,
                               installation_kind_from_environment(),
                               state.hooks.tray_exists && state.hooks.tray_exists());
    const std::vector<std::string> args(std::make_move_iterator(parts.begin() + 3),
                                        std::make_move_iterator(parts.end()));
    if (answers_later(*framework)) {
      InvokeResponder responder = make_responder(state, command, reply, js);
      commands.run_later(*framework, args, origin, responder, updater_host(state, entry.label));
      return TRUE;
    }
    const FrameworkReply result = commands.run(*framework, args, origin);
    answer(reply, js, result.ok, result.text);
    return TRUE;
  }

  // The program's commands serve only the program's own page.
  if (!origin.local) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  InvokeCall call{.command = command, .payload = std::move(parts[2]), .window_label = entry.label};
  InvokeResponder responder = make_responder(state, command, reply, js);
  const InvokeHandler& handler = state.invoke_handler;
  boost::asio::post(state.runtime.executor(), [handler, call = std::move(call),
                                               responder = std::move(responder)]() mutable {
    const bool known = handler && handler(call, responder);
    if (!known) responder.reject(unknown_command_text(call.command));
  });
  return TRUE;
}

}  // namespace

std::optional<std::string> take_large_reply(ApplicationState& state, std::string_view name) {
  auto found = state.large_replies.find(name);
  if (found == state.large_replies.end()) return std::nullopt;
  std::string text = std::move(found->second);
  state.large_replies.erase(found);
  return text;
}

// Building and sending a large reply leaves megabytes of freed blocks in the
// allocator's arenas of every thread that touched it (the cache read, the
// reply text), which glibc keeps for reuse; a resident back end gives them
// back once the reply is gone.
void large_reply_released() { return_freed_memory(); }

void install_bridge(ApplicationState& state, WindowEntry& entry, WebKitUserContentManager* content) {
  auto* ctx = new BridgeContext{&state, &entry};
  const std::string signal = std::string("script-message-with-reply-received::") + CHANNEL;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_message), ctx,
                        [](gpointer p, GClosure*) { delete static_cast<BridgeContext*>(p); },
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, CHANNEL, nullptr);

  std::string source(BRIDGE_SCRIPT);
  source.replace(source.find("@TOKEN@"), 7, state.bridge_token);
  source.replace(source.find("@ORIGIN@"), 8, std::string(ASSET_SCHEME) + "://localhost");
  source.replace(source.find("@PATH@"), 6, LARGE_REPLY_PATH);
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void deliver_events(ApplicationState& state) {
  for (PageEvent& event : state.emits.drain()) {
    WindowEntry* entry = state.window(event.window_label);
    if (entry == nullptr || !entry->listeners.has_listener(event.name)) continue;
    if (!g_utf8_validate(event.payload.data(), static_cast<gssize>(event.payload.size()), nullptr)) {
      std::fprintf(stderr, "[platform] dropped event %s: payload is not UTF-8\n", event.name.c_str());
      continue;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(event.payload.c_str()));
    constexpr const char* BODY =
        "if (typeof __TARNWICK_DISPATCH__ === 'function') __TARNWICK_DISPATCH__(event, payload);";
    webkit_web_view_call_async_javascript_function(entry->view, BODY, -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
}

}  // namespace tw
