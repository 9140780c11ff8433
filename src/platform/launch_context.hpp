#pragma once
// How the program starts the programs a user opens from it (a link's
// browser, an attachment's viewer).

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace tw {

// A new launch context (the caller unrefs it) whose environment is the
// user's, without the settings this process gave itself.
GAppLaunchContext* launch_context_for_user_programs();

}  // namespace tw
