#pragma once
// How the page's calls reach the program: the bridge hands each call of a
// program command, with its raw JSON arguments, to the program's invoke
// handler, which answers through an InvokeResponder from whatever thread
// finishes the work.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

struct InvokeCall {
  std::string command;       // "mail_list"
  std::string payload;       // the named arguments as JSON object text
  std::string window_label;  // the calling window, "main"
};

// Answers one call exactly once. Resolve carries JSON text that becomes the
// page's value; reject carries the text of the page's error. Later answers
// are ignored; a responder dropped without answering rejects, so no call of
// the page is ever left pending.
class InvokeResponder {
 public:
  using Deliver = std::function<void(bool ok, std::string text)>;

  InvokeResponder() = default;
  InvokeResponder(std::string command, Deliver deliver);
  // `deliver_behind` answers the calls resolved through resolve_behind;
  // without it `deliver` answers those too.
  InvokeResponder(std::string command, Deliver deliver, Deliver deliver_behind);
  InvokeResponder(InvokeResponder&&) noexcept = default;
  InvokeResponder& operator=(InvokeResponder&&) noexcept;
  InvokeResponder(const InvokeResponder&) = delete;
  InvokeResponder& operator=(const InvokeResponder&) = delete;
  ~InvokeResponder();

  // Both return false when the call was already answered (or the responder
  // is empty). Safe from any thread, also on copies shared between tasks
  // through share().
  bool resolve(std::string json) const;
  // resolve for a reply that replaces what the page already shows (a list's
  // refreshed rows): the bridge may hand it over the way that costs least
  // memory, even where that is slower.
  bool resolve_behind(std::string json) const;
  bool reject(std::string message) const;

  // A copyable handle on the same answer, for handlers that race a reply
  // against a timeout or a cancellation.
  std::function<bool(bool ok, std::string text)> share() const;

  bool answered() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The invoke handler: called on a runtime worker with one call, whole.
// Returns true when the command is known and the handler took the responder
// (moved it out) to answer later; false when no command has that name, after
// which the bridge rejects the call.
using InvokeHandler = std::function<bool(const InvokeCall& call, InvokeResponder& responder)>;

// The rejection texts of the bridge. Command layers use the argument text so
// that every refusal the page sees names the command, the key and the reason.
std::string unknown_command_text(std::string_view command);
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reason);
std::string not_allowed_text(std::string_view area, std::string_view command);
std::string no_reply_text(std::string_view command);

}  // namespace tw
