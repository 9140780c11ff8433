/*
 * Lets a test stop one call of a named command and let it go on later. Setting a hold puts a Hold
 * in a shared map; hold_test_call then catches the first matching call, and a release takes the
 * entry out and finishes the call. Calls and replies may meet on different threads, so one mutex
 * orders them.
 */
#ifdef TARNWICK_E2E
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "records/ipc_value.hpp"
#include "shell/test_commands.hpp"

namespace tw {
namespace {

// One call of the page held back: before the program sees it, or after the
// program answered it and before the page gets the answer.
struct Hold {
  bool until_reply = false;
  // Set by the first matching call; until then a release answers false and leaves the hold in
  // place.
  bool arrived = false;
  // Held before the program: the call and the page's answer.
  std::optional<InvokeCall> call;
  InvokeResponder responder;
  // Held after the program: the page's answer, and the program's once given.
  std::shared_ptr<InvokeResponder> page;
  // Read and written under holds_lock together with `reply`: of the release and the program's
  // answer, whichever comes second answers the page.
  bool released = false;
  std::optional<std::pair<bool, std::string>> reply;
};

std::mutex holds_lock;

// Never freed, so no destructor takes the map away at exit while another thread still uses it.
std::map<std::string, std::shared_ptr<Hold>>& holds() {
  static auto* map = new std::map<std::string, std::shared_ptr<Hold>>();
  return *map;
}

void answer(const InvokeResponder& responder, bool ok, std::string text) {
  if (ok) {
    responder.resolve(std::move(text));
  } else {
    responder.reject(std::move(text));
  }
}

// Rejects the call itself when the argument is missing or not a string; a caller that gets nullopt
// has to return without answering again.
std::optional<std::string> text_argument(const InvokeCall& call, std::string_view key, InvokeResponder& responder) {
  auto payload = json::parse_ipc_value(call.payload);
  const json::IpcValue* value = payload ? payload->find(key) : nullptr;
  if (value == nullptr || value->kind() != json::IpcValue::Kind::string) {
    responder.reject(invalid_argument_text(call.command, key, "not a text"));
    return std::nullopt;
  }
  return value->text();
}

void release(const std::shared_ptr<Hold>& hold, const InvokeHandler& next) {
  if (!hold->until_reply) {
    // A command the program does not know is refused when the responder goes.
    if (next) next(*hold->call, hold->responder);
    return;
  }
  std::optional<std::pair<bool, std::string>> reply;
  {
    // Released before the program has answered, `reply` is empty here and the keeper in
    // hold_test_call answers the page later.
    std::lock_guard guard(holds_lock);
    hold->released = true;
    reply = std::move(hold->reply);
  }
  if (reply) answer(*hold->page, reply->first, std::move(reply->second));
}

}  // namespace

bool invoke_hold_test_command(const InvokeCall& call, InvokeResponder& responder, const InvokeHandler& next) {
  if (call.command != "e2e_hold" && call.command != "e2e_held" && call.command != "e2e_release") return false;
  auto command = text_argument(call, "command", responder);
  if (!command) return true;
  if (call.command == "e2e_hold") {
    auto until = text_argument(call, "until", responder);
    if (!until) return true;
    if (*until != "request" && *until != "reply") {
      responder.reject(invalid_argument_text(call.command, "until", "neither \"request\" nor \"reply\""));
      return true;
    }
    auto hold = std::make_shared<Hold>();
    hold->until_reply = *until == "reply";
    std::lock_guard guard(holds_lock);
    holds()[*command] = std::move(hold);
    responder.resolve("null");
    return true;
  }
  std::shared_ptr<Hold> hold;
  {
    std::lock_guard guard(holds_lock);
    auto found = holds().find(*command);
    if (found != holds().end() && found->second->arrived) {
      hold = found->second;
      // The local shared pointer keeps the hold alive past the erase, and later calls of the
      // command run freely.
      if (call.command == "e2e_release") holds().erase(found);
    }
  }
  if (hold && call.command == "e2e_release") release(hold, next);
  responder.resolve(hold ? "true" : "false");
  return true;
}

bool hold_test_call(const InvokeCall& call, InvokeResponder& responder, const InvokeHandler& next) {
  std::shared_ptr<Hold> hold;
  {
    std::lock_guard guard(holds_lock);
    auto found = holds().find(call.command);
    // One hold catches one call: while the first is held, a second call of the same command passes
    // straight through.
    if (found == holds().end() || found->second->arrived) return false;
    hold = found->second;
    hold->arrived = true;
    if (!hold->until_reply) {
      // The caller's reference ends with this call, so the hold keeps its own copy for the
      // release.
      hold->call = call;
      hold->responder = std::move(responder);
      return true;
    }
    hold->page = std::make_shared<InvokeResponder>(std::move(responder));
  }
  // Stands in for the page's responder while the program works. It stores an early answer for
  // release() to send, or passes a late one on at once, outside the lock.
  InvokeResponder keeper(call.command, [hold](bool ok, std::string text) {
    {
      std::lock_guard guard(holds_lock);
      if (!hold->released) {
        hold->reply.emplace(ok, std::move(text));
        return;
      }
    }
    answer(*hold->page, ok, std::move(text));
  });
  if (next) next(call, keeper);
  return true;
}

}  // namespace tw
#endif
