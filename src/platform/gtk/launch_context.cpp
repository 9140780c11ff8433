#include "platform/launch_context.hpp"

#include <gio/gio.h>

#include "platform/drawing.hpp"
#include "platform/script_engine.hpp"

namespace tw {

GAppLaunchContext* launch_context_for_user_programs() {
  GAppLaunchContext* context = g_app_launch_context_new();
  if (toolkit_gl_kept_off()) g_app_launch_context_unsetenv(context, TOOLKIT_GL_VARIABLE);
  if (scripts_kept_off_optimizing_tier()) g_app_launch_context_unsetenv(context, OPTIMIZING_TIER_VARIABLE);
  return context;
}

}  // namespace tw
