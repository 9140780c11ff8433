#pragma once
// The platform's own commands that the page calls through the bridge
// ("app.version", "event.listen", …). Each call is checked against the
// window's grant first; only the commands the page uses are implemented and
// every other one is refused, granted or not.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/app_context.hpp"
#include "platform/capability.hpp"
#include "platform/events.hpp"
#include "platform/invoke.hpp"
#include "platform/resources.hpp"

namespace tw {

struct FrameworkReply {
  bool ok = false;
  std::string text;  // JSON on success, the error text otherwise
};

// The commands that run_later answers: the updater's and the restart.
bool answers_later(FrameworkCommandId id);

// "event.listen" -> {"event", "listen"}; nothing when the name has no area.
std::optional<FrameworkCommandId> parse_framework_command(std::string_view name);

struct UpdaterHost;

class FrameworkCommands {
 public:
  // installation_kind: how the program was installed, as the page's update
  // flow knows the kinds ("deb", "appimage", …). tray_exists: the program's
  // tray icon "main" was built, which the page's tray lookup reports.
  FrameworkCommands(const AppContext& context, EventListeners& listeners, ResourceTable& resources,
                    std::string installation_kind, bool tray_exists = false);

  // args are the call's plain text arguments, in order.
  FrameworkReply run(FrameworkCommandId id, std::span<const std::string> args, CallOrigin origin);

  // The updater's commands and the restart take their time and answer
  // through the responder, from the runtime. True when the call was one of
  // them (see answers_later), answered or refused; false leaves it to run.
  bool run_later(FrameworkCommandId id, std::span<const std::string> args, CallOrigin origin,
                 InvokeResponder& responder, const UpdaterHost& host);

 private:
  const AppContext& context_;
  EventListeners& listeners_;
  ResourceTable& resources_;
  std::string installation_kind_;
  bool tray_exists_;
};

// What the page's tray lookup hands out: a handle that only says the icon
// exists; the icon itself stays the shell's.
struct TrayHandle {
  std::string id;
};

}  // namespace tw
