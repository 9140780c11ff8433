/*
 * Turns newly arrived messages into desktop notifications and handles clicks on them.
 * notify_new_mail looks up the account and the window's focus, mail_notices decides from these
 * what to show, and summary_to_notice words a single message. The target stored in a notice
 * travels into its click callback, where on_toast_activated uses it to tell the page which message
 * to open.
 */
#include "shell/notify.hpp"

#include <cstdio>

#include "accounts/account_store.hpp"
#include "records/unicode.hpp"
#include "shell/ui_text.hpp"
#include "records/events.hpp"

namespace tw {
namespace {

// A sender's name or a subject as the notification server draws it: without the
// controls that set the direction of what follows them, which could turn the
// notice's text around ("invoice\u202efdp.exe" read as "invoiceexe.pdf").
std::string without_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c) {
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      // Leaves the lambda for this character only; the walk over the text goes on.
      return;
    }
    append_utf8(out, c);
  });
  return out;
}

}  // namespace

MailNotice summary_to_notice(const MessageSummary& summary, const std::string& account_email) {
  MailNotice notice;
  if (!summary.from) {
    notice.title = account_email;
  } else {
    notice.title = without_bidi_controls(summary.from->name.value_or(""));
    // Also reached when the name held nothing but direction controls, so the title falls back to
    // the address.
    if (notice.title.empty()) notice.title = summary.from->address;
  }
  notice.text = without_bidi_controls(summary.subject);
  if (notice.text.empty()) notice.text = ui_text("(kein Betreff)", "(no subject)");
  notice.target = MessageRef{summary.accountId.str(), summary.folder.str(), summary.uid};
  return notice;
}

std::vector<MailNotice> mail_notices(const std::optional<Account>& account, bool window_focused,
                                     const std::vector<MessageSummary>& messages) {
  // The account is tested first because the later tests and the notices below read through it.
  if (!account || !account->notify || window_focused) return {};
  if (messages.size() >= 4) {
    // Five messages give one notice titled "5 new emails" with the account's address as text and
    // no target, so a click only brings the window forward.
    return {MailNotice{std::to_string(messages.size()) + " " + std::string(ui_text("neue E-Mails", "new emails")),
                       account->email, std::nullopt}};
  }
  std::vector<MailNotice> notices;
  for (const MessageSummary& summary : messages) notices.push_back(summary_to_notice(summary, account->email));
  return notices;
}

void notify_new_mail(Desktop& desktop, const std::string& account_id, const std::vector<MessageSummary>& messages) {
  auto found = find_account(account_id);
  // A failed lookup counts as a missing account, which yields no notices.
  const std::optional<Account> account = found ? std::optional<Account>(std::move(found).value()) : std::nullopt;
  // Only asked when the account wants to be told.
  const bool focused = account && account->notify && desktop.main_window_focused();
  for (MailNotice& notice : mail_notices(account, focused, messages)) {
    // The click may come long after this loop, so the callback owns a copy of the target; the
    // desktop is held by reference and must outlive the notice.
    auto shown = desktop.show_notification(notice.title, notice.text,
                                           [&desktop, target = notice.target] { on_toast_activated(desktop, target); });
    // A notice that cannot be shown is logged, and the remaining ones are still tried.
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
