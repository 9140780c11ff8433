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
#include "platform/resources.hpp"

namespace tw {

struct FrameworkReply {
  bool ok = false;
  std::string text;  // JSON on success, the error text otherwise
};

// "event.listen" -> {"event", "listen"}; nothing when the name has no area.
std::optional<FrameworkCommandId> parse_framework_command(std::string_view name);

class FrameworkCommands {
 public:
  // installation_kind: how the program was installed, as the page's update
  // flow knows the kinds ("deb", "appimage", …).
  FrameworkCommands(const AppContext& context, EventListeners& listeners, ResourceTable& resources,
                    std::string installation_kind);

  // args are the call's plain text arguments, in order.
  FrameworkReply run(FrameworkCommandId id, std::span<const std::string> args, CallOrigin origin);

 private:
  const AppContext& context_;
  EventListeners& listeners_;
  ResourceTable& resources_;
  std::string installation_kind_;
};

}  // namespace tw
