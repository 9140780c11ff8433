#include "lib/mail_engine_hooks.hpp"

namespace tw {

MailEngineHooks mail_engine_hooks() {
  MailEngineHooks hooks;
  hooks.start_watchers = [] {};
  return hooks;
}

}  // namespace tw
