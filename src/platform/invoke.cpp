/*
 * Gives a page's call one answer, however many holders race to send it. A responder and the
 * handles from share() point at one State; resolve, reject and the handles go through
 * State::answer, which passes the first answer to a deliver function and turns the rest away. The
 * text builders at the end word the rejections.
 */
#include "platform/invoke.hpp"

#include <utility>

namespace tw {

struct InvokeResponder::State {
  std::string command;
  Deliver deliver;
  Deliver deliver_behind;
  std::atomic<bool> answered{false};

  bool answer(bool ok, std::string text, bool behind = false) {
    // The exchange is one atomic step, so of two threads answering together only one sees false
    // and delivers.
    if (answered.exchange(true, std::memory_order_acq_rel)) return false;
    if (behind && deliver_behind) {
      deliver_behind(ok, std::move(text));
    } else {
      deliver(ok, std::move(text));
    }
    return true;
  }

  // Runs when the last owner, responder or shared handle, lets go, and delivers on that thread.
  ~State() {
    if (!answered.load(std::memory_order_acquire)) deliver(false, no_reply_text(command));
  }
};

InvokeResponder::InvokeResponder(std::string command, Deliver deliver)
    : state_(std::make_shared<State>(std::move(command), std::move(deliver))) {}

InvokeResponder::InvokeResponder(std::string command, Deliver deliver, Deliver deliver_behind)
    : state_(std::make_shared<State>(std::move(command), std::move(deliver), std::move(deliver_behind))) {}

// Replacing the state held before can deliver its no-reply rejection here, if it is unanswered and
// nothing else owns it.
InvokeResponder& InvokeResponder::operator=(InvokeResponder&& other) noexcept {
  state_ = std::move(other.state_);
  return *this;
}

InvokeResponder::~InvokeResponder() = default;

bool InvokeResponder::resolve(std::string json) const {
  return state_ && state_->answer(true, std::move(json));
}

bool InvokeResponder::resolve_behind(std::string json) const {
  return state_ && state_->answer(true, std::move(json), true);
}

bool InvokeResponder::reject(std::string message) const {
  return state_ && state_->answer(false, std::move(message));
}

// The handle co-owns the state, so it works after the responder is gone and holds back the
// no-reply rejection while it lives.
std::function<bool(bool, std::string)> InvokeResponder::share() const {
  return [state = state_](bool ok, std::string text) {
    return state && state->answer(ok, std::move(text));
  };
}

bool InvokeResponder::answered() const {
  return state_ && state_->answered.load(std::memory_order_acquire);
}

std::string unknown_command_text(std::string_view command) {
  return "unknown command " + std::string(command);
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason) {
  return "command " + std::string(command) + ": invalid argument " + std::string(key) + ": " +
         std::string(reason);
}

std::string not_allowed_text(std::string_view area, std::string_view command) {
  return std::string(area) + "." + std::string(command) + " not allowed";
}

std::string no_reply_text(std::string_view command) {
  return "command " + std::string(command) + " ended without a reply";
}

}  // namespace tw
