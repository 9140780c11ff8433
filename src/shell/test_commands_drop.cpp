#ifdef TARNWICK_E2E
#include <glib.h>

#include <string>
#include <utility>

#include "shell/test_commands.hpp"
#include "platform/drag_tracker.hpp"
#include "platform/uri_list.hpp"
#include "records/command_arg.hpp"

namespace tw {
namespace {

struct Drop {
  AppShell shell;
  FileDropHook hook;
  std::string uri_list;
  InvokeResponder responder;
};

// The toolkit's signals of one drag, in the order GTK sends them for a drop
// on the window, fed through the tracker the window's own drop handler uses.
void drop_on_main(Drop& drop) {
  const auto tell = [&drop](std::optional<DropPhase> phase, std::vector<std::string> paths = {}) {
    if (phase && drop.hook) drop.hook(drop.shell, "main", *phase, std::move(paths));
  };
  DragTracker tracker;
  tell(tracker.motion());
  tracker.leave();
  tracker.drop_started();
  tell(tracker.settle());
  tell(tracker.drop_finished(), paths_from_uri_list(drop.uri_list));
  drop.responder.resolve("null");
}

}  // namespace

void drop_files_for_test(const AppShell& shell, FileDropHook hook, const InvokeCall& call,
                         InvokeResponder& responder) {
  auto payload = json::parse_ipc_value(call.payload);
  if (!payload) {
    responder.reject(payload.error());
    return;
  }
  auto uri_list = json::decode_command_arg<std::string>(call.command, "uriList", payload.value());
  if (!uri_list) {
    responder.reject(uri_list.error());
    return;
  }
  // The drop hook belongs to the main thread, like the toolkit's signals.
  auto* drop = new Drop{shell, std::move(hook), std::move(uri_list).value(), std::move(responder)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        drop_on_main(*static_cast<Drop*>(data));
        return G_SOURCE_REMOVE;
      },
      drop, [](gpointer data) { delete static_cast<Drop*>(data); });
}

}  // namespace tw
#endif
