#include "sinks/event_sinks.hpp"

#include <memory>
#include <mutex>

namespace tw {
namespace {

// Installed once and never replaced, so a delivery copies the shared pointer
// under the lock and calls the sink outside it.
template <typename Sink>
struct SetOnce {
  std::mutex lock;
  std::shared_ptr<const Sink> sink;

  bool install(Sink s) {
    std::lock_guard guard(lock);
    if (sink) return false;
    sink = std::make_shared<const Sink>(std::move(s));
    return true;
  }
  std::shared_ptr<const Sink> get() {
    std::lock_guard guard(lock);
    return sink;
  }
};

SetOnce<MailEventSink>& mail_events() {
  static auto* s = new SetOnce<MailEventSink>();  // lives for the whole process
  return *s;
}
SetOnce<NewMailSink>& new_mail() {
  static auto* s = new SetOnce<NewMailSink>();
  return *s;
}

}  // namespace

bool install_mail_event_sink(MailEventSink sink) { return mail_events().install(std::move(sink)); }
bool install_new_mail_sink(NewMailSink sink) { return new_mail().install(std::move(sink)); }

void emit_mail_event(const MailEvent& event) {
  if (auto sink = mail_events().get(); sink && *sink) (*sink)(event);
}

void deliver_new_mail(const std::string& account_id, const std::vector<MessageSummary>& messages) {
  if (auto sink = new_mail().get(); sink && *sink) (*sink)(account_id, messages);
}

}  // namespace tw
