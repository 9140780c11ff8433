#pragma once
// The two process-wide ways from the mail engine to the desktop: mail events
// for window "main", and newly arrived unseen messages for notifications.
// The shell installs each once at start (a second installation keeps the
// first); before that, or without a desktop (tests, the headless driver that
// installs its own), deliveries are dropped. Safe from any thread.

#include <functional>
#include <string>
#include <vector>

#include "records/events.hpp"
#include "records/message.hpp"

namespace tw {

using MailEventSink = std::function<void(const MailEvent&)>;
using NewMailSink = std::function<void(const std::string& account_id, const std::vector<MessageSummary>& messages)>;

// Both return false when a sink was installed already (the first one stays).
bool install_mail_event_sink(MailEventSink sink);
bool install_new_mail_sink(NewMailSink sink);

// Hand an event or a batch of new messages to the installed sink; nothing
// happens when none is installed. A sink's own failure is its business.
void emit_mail_event(const MailEvent& event);
void deliver_new_mail(const std::string& account_id, const std::vector<MessageSummary>& messages);

}  // namespace tw
