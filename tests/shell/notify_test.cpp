/*
 * Covers the path from new mail to a desktop notice and back through a click, along with the
 * language choice for the texts. ui_text picks German or English from the environment, so tests
 * that compare translated texts set LANGUAGE first. mail_notices decides what to show from the
 * account, the focus and the messages; notify_new_mail applies this with the stored accounts and
 * sends the result to the desktop. The notice's optional message reference is what
 * on_toast_activated later uses to open the mail.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "accounts/account_store.hpp"
#include "records/ipc_value.hpp"
#include "shell/fake_desktop.hpp"
#include "shell/notify.hpp"
#include "shell/ui_text.hpp"
#include "store/data_dir.hpp"
#include "store/store_fixture.hpp"

namespace tw {
namespace {

using testing::EnvGuard;
using testing::FakeDesktop;

// "C", "POSIX" and an empty value name no language, and with the other variables unset the German
// text is the default. A named language other than German gives English.
TEST(UiText, FirstPreferredLanguageDecides) {
  struct Case {
    const char* language;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"de-AT", "de"}, {"DE-ch", "de"}, {"de_DE.UTF-8", "de"}, {"en-GB", "en"}, {"fr-FR", "en"},
      {"C", "de"},     {"POSIX", "de"}, {"C.UTF-8", "de"},     {"", "de"},
  };
  for (const Case& c : cases) {
    EnvGuard language("LANGUAGE", c.language);
    // The remaining variables are overridden too, so the locale of the machine running the test
    // cannot decide a row.
    EnvGuard all("LC_ALL", nullptr);
    EnvGuard messages("LC_MESSAGES", nullptr);
    EnvGuard lang("LANG", nullptr);
    EXPECT_EQ(ui_text("de", "en"), c.expected) << c.language;
  }
  // German stands second in the list, yet the result is English: just the first entry counts.
  EnvGuard language("LANGUAGE", "fr:de");
  EXPECT_EQ(ui_text("de", "en"), "en");
  EnvGuard unset("LANGUAGE", nullptr);
  EnvGuard all("LC_ALL", nullptr);
  // With LANGUAGE and LC_ALL out of the way, LC_MESSAGES wins over LANG, which asks for English
  // here.
  EnvGuard messages("LC_MESSAGES", "de_CH.UTF-8");
  EnvGuard lang("LANG", "en_US.UTF-8");
  EXPECT_EQ(ui_text("de", "en"), "de");
}

// The table of environments that the page's tests read as well: the shell's
// texts and the tag the page is told must agree on every row.
TEST(UiText, ShellAndPageFollowOneRule) {
  std::ifstream file(TARNWICK_LANGUAGE_TABLE);
  ASSERT_TRUE(file) << TARNWICK_LANGUAGE_TABLE;
  std::stringstream text;
  text << file.rdbuf();
  auto table = json::parse_ipc_value(text.str());
  ASSERT_TRUE(table) << "the table is not JSON";
  // An empty table would skip the loop and pass without having compared anything.
  ASSERT_FALSE(table->items().empty());
  for (const json::IpcValue& row : table->items()) {
    // Dereferenced without a check, so each row of the table must have "env", and likewise "texts"
    // and "tag" below.
    const json::IpcValue& env = *row.find("env");
    // A variable the row leaves out yields nullptr, not an empty string, so a row can tell unset
    // from set but empty.
    auto given = [&env](const char* name) -> const char* {
      const json::IpcValue* value = env.find(name);
      return value != nullptr ? value->text().c_str() : nullptr;
    };
    EnvGuard language("LANGUAGE", given("LANGUAGE"));
    EnvGuard all("LC_ALL", given("LC_ALL"));
    EnvGuard messages("LC_MESSAGES", given("LC_MESSAGES"));
    EnvGuard lang("LANG", given("LANG"));
    std::string shown;
    for (const json::IpcMember& m : env.members()) shown += m.key + "=" + m.value.text() + " ";
    EXPECT_EQ(ui_text("de", "en"), row.find("texts")->text()) << shown;
    EXPECT_EQ(page_language_tag(), row.find("tag")->text()) << shown;
  }
}

TEST(UiText, NamesThatMakeNoTagFollowTheTextRule) {
  struct Case {
    const char* language;
    const char* tag;
  };
  // A name that cannot be turned into a tag falls back to the tag of the text language: "deu\n"
  // counts as German and gives "de-DE", while "x" gives "en".
  const Case cases[] = {{"de_DE$", "de-DE"}, {"x", "en"}, {"_GB", "en"}, {"deu\n", "de-DE"}};
  for (const Case& c : cases) EXPECT_EQ(language_tag(c.language), c.tag) << c.language;
}

// Account id and folder are fixed; the id matches the one account() builds, so messages and
// account belong together.
MessageSummary summary(std::uint32_t uid, std::optional<Address> from, std::string subject) {
  MessageSummary s;
  s.accountId = "acc";
  s.folder = "INBOX";
  s.uid = uid;
  s.from = std::move(from);
  s.subject = std::move(subject);
  return s;
}

Account account(bool notify) {
  Account a;
  a.id = "acc";
  a.email = "me@example.com";
  a.notify = notify;
  return a;
}

// Up to three messages get a notice each; from four on, one notice gives their number. The title
// falls back from sender name to sender address to the account's own address. An empty subject
// gets the placeholder, but one made of blanks is kept as it is.
TEST(MailNotices, DecisionTable) {
  EnvGuard language("LANGUAGE", "de_DE");
  const std::vector<MessageSummary> three = {summary(1, Address{"Ann", "ann@x.example"}, "Hello"),
                                             summary(2, Address{std::nullopt, "bob@x.example"}, ""),
                                             summary(3, std::nullopt, "   ")};
  std::vector<MessageSummary> four = three;
  four.push_back(summary(4, Address{"Dee", "d@x.example"}, "Four"));

  EXPECT_TRUE(mail_notices(std::nullopt, false, three).empty()) << "account missing";
  EXPECT_TRUE(mail_notices(account(false), false, three).empty()) << "notify off";
  EXPECT_TRUE(mail_notices(account(true), true, four).empty()) << "window focused";
  EXPECT_TRUE(mail_notices(account(true), false, {}).empty()) << "nothing new";

  const std::vector<MailNotice> each = {
      {"Ann", "Hello", MessageRef{"acc", "INBOX", 1}},
      {"bob@x.example", "(kein Betreff)", MessageRef{"acc", "INBOX", 2}},
      {"me@example.com", "   ", MessageRef{"acc", "INBOX", 3}},
  };
  EXPECT_EQ(mail_notices(account(true), false, three), each);
  // A summary stands for several messages, so it has no reference to open.
  const std::vector<MailNotice> summary_only = {{"4 neue E-Mails", "me@example.com", std::nullopt}};
  EXPECT_EQ(mail_notices(account(true), false, four), summary_only);
}

TEST(MailNotices, EnglishTexts) {
  EnvGuard language("LANGUAGE", "en_GB");
  EXPECT_EQ(summary_to_notice(summary(9, std::nullopt, ""), "me@example.com").text, "(no subject)");
  // Five copies of one message count as five: the number in the title is the length of the list.
  std::vector<MessageSummary> five(5, summary(1, std::nullopt, "x"));
  EXPECT_EQ(mail_notices(account(true), false, five).front().title, "5 new emails");
}

// A notice is drawn by the notification server, which the page's isolation does not reach:
// the controls that set the direction of the text after them are left out there.
TEST(MailNotices, DirectionControlsAreLeftOut) {
  EnvGuard language("LANGUAGE", "en_GB");
  struct Case {
    std::optional<std::string> name;
    std::string subject;
    std::string title;
    std::string text;
  };
  // In the first row U+202E would make the tail "fdp.exe" display as "exe.pdf". The second row
  // shows that removal comes before the fallbacks: a name of nothing but controls becomes empty
  // and yields to the address, and the subject to its placeholder. Right-to-left letters
  // themselves stay, as the third row shows.
  const Case cases[] = {
      {"Eve \u202e\u2067Berg\u2069\u202c", "invoice\u202efdp.exe", "Eve Berg", "invoicefdp.exe"},
      {"\u200e\u200f\u061c\u202a\u202b\u202d\u2066\u2068", "\u202e", "eve@x.example", "(no subject)"},
      {"\u05d0\u05d1 \u00e9", "\u0627\u0644 Re: Plan", "\u05d0\u05d1 \u00e9", "\u0627\u0644 Re: Plan"},
  };
  for (const Case& c : cases) {
    const MailNotice notice = summary_to_notice(summary(1, Address{c.name, "eve@x.example"}, c.subject), "me@example.com");
    EXPECT_EQ(notice.title, c.title) << c.subject;
    EXPECT_EQ(notice.text, c.text) << c.subject;
  }
}

TEST(NotifyNewMail, NothingWhileTheMainWindowHasTheFocus) {
  testing::ScratchDir scratch;
  DataDirOverride dir(scratch.path());
  // Saved first, because an unknown account is silent as well and would make the focus check pass
  // for the wrong reason.
  ASSERT_TRUE(save_accounts({account(true)}));
  FakeDesktop desktop;
  desktop.focused = true;
  notify_new_mail(desktop, "acc", {summary(1, std::nullopt, "a")});
  // Five messages would take the summary path, so both kinds of notice are covered.
  notify_new_mail(desktop, "acc", std::vector<MessageSummary>(5, summary(2, std::nullopt, "b")));
  EXPECT_TRUE(desktop.calls().empty());
  desktop.focused = false;
  // Repeats the first call with the focus gone, which proves that the focus alone kept it quiet.
  notify_new_mail(desktop, "acc", {summary(1, std::nullopt, "a")});
  EXPECT_EQ(desktop.calls().size(), 1u);
}

// The window comes first, then the event naming the message. Without a reference, as for a
// summary, the click just shows the window.
TEST(ToastClick, ShowsTheWindowThenOpensTheMessage) {
  FakeDesktop desktop;
  on_toast_activated(desktop, MessageRef{"acc", "INBOX", 7});
  on_toast_activated(desktop, std::nullopt);
  EXPECT_EQ(desktop.calls(),
            (std::vector<std::string>{
                "show", R"(emit:mail-event {"type":"openMessage","ref":{"accountId":"acc","folder":"INBOX","uid":7}})",
                "show"}));
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

TEST(NotifyNewMail, AFailingServiceIsLoggedAndTheOthersStillShow) {
  testing::ScratchDir scratch;
  DataDirOverride dir(scratch.path());
  ASSERT_TRUE(save_accounts({account(true)}));
  EnvGuard language("LANGUAGE", "en");
  FakeDesktop desktop;
  desktop.fail_notifications = true;
  ::testing::internal::CaptureStderr();
  // The first failure must not end the loop: the log line appears twice and both notices were
  // attempted.
  notify_new_mail(desktop, "acc", {summary(1, std::nullopt, "a"), summary(2, std::nullopt, "b")});
  // No account with this id was saved, so neither a third log line nor a third notice may appear.
  notify_new_mail(desktop, "gone", {summary(3, std::nullopt, "c")});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[notify] Unknown: service gone\n[notify] Unknown: service gone\n");
  // The fake records a notice before it reports failure, so failed attempts are listed too.
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"notify:me@example.com | a", "notify:me@example.com | b"}));
  // A click on a notice shown before still opens its message.
  desktop.clear();
  // The fake stored this callback although the notice failed, and clear() left it in place, so
  // what is recorded now comes from the click alone.
  desktop.clicks.front()();
  EXPECT_EQ(desktop.calls().front(), "show");
}

}  // namespace
}  // namespace tw
