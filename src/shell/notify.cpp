#include "shell/notify.hpp"

#include <cstdio>

#include "accounts/account_store.hpp"
#include "shell/ui_text.hpp"
#include "records/events.hpp"

namespace tw {

MailNotice summary_to_notice(const MessageSummary& summary, const std::string& account_email) {
  MailNotice notice;
  if (!summary.from) {
    notice.title = account_email;
  } else if (summary.from->name && !summary.from->name->empty()) {
    notice.title = *summary.from->name;
  } else {
    notice.title = summary.from->address;
  }
  notice.text = summary.subject.empty() ? std::string(ui_text("(kein Betreff)", "(no subject)")) : summary.subject;
  notice.target = MessageRef{summary.accountId.str(), summary.folder.str(), summary.uid};
  return notice;
}

std::vector<MailNotice> mail_notices(const std::optional<Account>& account, bool window_focused,
                                     const std::vector<MessageSummary>& messages) {
  if (!account || !account->notify || window_focused) return {};
  if (messages.size() >= 4) {
    return {MailNotice{std::to_string(messages.size()) + " " + std::string(ui_text("neue E-Mails", "new emails")),
                       account->email, std::nullopt}};
  }
  std::vector<MailNotice> notices;
  for (const MessageSummary& summary : messages) notices.push_back(summary_to_notice(summary, account->email));
  return notices;
}

void notify_new_mail(Desktop& desktop, const std::string& account_id, const std::vector<MessageSummary>& messages) {
  auto found = find_account(account_id);
  const std::optional<Account> account = found ? std::optional<Account>(std::move(found).value()) : std::nullopt;
  // Only asked when the account wants to be told.
  const bool focused = account && account->notify && desktop.main_window_focused();
  for (MailNotice& notice : mail_notices(account, focused, messages)) {
    auto shown = desktop.show_notification(notice.title, notice.text,
                                           [&desktop, target = notice.target] { on_toast_activated(desktop, target); });
    if (!shown) std::fprintf(stderr, "[notify] %s\n", format_command_error(shown.error()).c_str());
  }
}

void on_toast_activated(Desktop& desktop, const std::optional<MessageRef>& target) {
  desktop.show_main_window();
  if (!target) return;
  std::string payload;
  serialize_mail_event(payload, MailEvent{mail_event::OpenMessage{*target}});
  desktop.emit("mail-event", std::move(payload));
}

}  // namespace tw
