#pragma once
// New-mail notifications: whether the user is told at all, one notice per
// message or one summary, and what a click on a notice does.

#include <optional>
#include <string>
#include <vector>

#include "shell/desktop.hpp"
#include "records/account.hpp"
#include "records/message.hpp"

namespace tw {

struct MailNotice {
  std::string title;
  std::string text;
  std::optional<MessageRef> target;  // none for the summary
  bool operator==(const MailNotice&) const = default;
};

MailNotice summary_to_notice(const MessageSummary& summary, const std::string& account_email);

// The notices for newly arrived messages of one account: none when the
// account is missing, does not want notifications or the window has the
// focus; one summary from four messages on, else one per message.
std::vector<MailNotice> mail_notices(const std::optional<Account>& account, bool window_focused,
                                     const std::vector<MessageSummary>& messages);

// The new-mail sink: looks the account up and shows the notices.
void notify_new_mail(Desktop& desktop, const std::string& account_id, const std::vector<MessageSummary>& messages);

// A click: the window comes forward and, for a single message, the page
// opens it.
void on_toast_activated(Desktop& desktop, const std::optional<MessageRef>& target);

}  // namespace tw
