#pragma once
// Shared state of the GTK implementation of the application.

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/app.hpp"
#include "platform/events.hpp"
#include "platform/framework_commands.hpp"
#include "platform/resources.hpp"
#include "platform/runtime.hpp"

namespace tw {

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  EventListeners listeners;
};

struct ApplicationState : std::enable_shared_from_this<ApplicationState> {
  AppContext context;
  Runtime& runtime;
  std::shared_ptr<InvokeHandler> handler;
  ShellHooks hooks;
  ApplicationOptions options;

  ResourceTable resources;
  EmitQueue emits;
  // Random per process; only the bridge script of a top-level page knows it.
  std::string bridge_token;

  WebKitWebContext* web_context = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;

  // Windows are created and destroyed on the main thread only; other
  // threads reach them through a main-thread hop, never directly.
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;

  ApplicationState(AppContext c, Runtime& r, ShellHooks k, ApplicationOptions o)
      : context(c), runtime(r), hooks(std::move(k)), options(o) {}

  WindowEntry* window(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
};

// Runs fn on the main thread: at once when called there, else queued.
void run_on_main(std::function<void()> fn);

void register_asset_scheme(ApplicationState& state);
void install_bridge(ApplicationState& state, WindowEntry& entry,
                    WebKitUserContentManager* content);
void deliver_events(ApplicationState& state);

}  // namespace tw
