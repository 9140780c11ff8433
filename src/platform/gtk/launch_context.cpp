/*
 * Builds a GIO launch context that removes the variables listed by gl_settings_made and
 * web_process_variables_set from the environment of programs started with it.
 */
#include "platform/launch_context.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/drawing.hpp"
#include "platform/web_process_env.hpp"

namespace tw {

// The caller owns the returned reference.
GAppLaunchContext* launch_context_for_user_programs() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string_view variable : gl_settings_made()) {
    g_app_launch_context_unsetenv(context, std::string(variable).c_str());
  }
  for (const std::string_view variable : web_process_variables_set()) {
    g_app_launch_context_unsetenv(context, std::string(variable).c_str());
  }
  return context;
}

}  // namespace tw
