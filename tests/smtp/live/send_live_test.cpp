// Sending drafts end to end: the testbed's aiosmtpd delivers into Dovecot,
// whose Sent, INBOX and Drafts folders show the follow-up steps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <algorithm>
#include <string>
#include <vector>

#include "contacts/contact_book.hpp"
#include "drafts/local_drafts.hpp"
#include "files/allowed_attachments.hpp"
#include "files/attachment_file.hpp"
#include "mail/folder_cache.hpp"
#include "mail/mail_fixture.hpp"
#include "mail/message_fetch.hpp"
#include "mail/owed_sends.hpp"
#include "mail/server_drafts.hpp"
#include "imap/mailbox.hpp"
#include "mime/outgoing_message.hpp"
#include "smtp/send_draft.hpp"
#include "store/new_file_failure.hpp"
#include "support/fake_server.hpp"
#include "support/fault_proxy.hpp"
#include "store/data_dir.hpp"
#include "support/record_printer.hpp"
#include "support/testbed.hpp"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using boost::asio::awaitable;

std::vector<std::string> maildir_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / sub, ec)) out.push_back(entry.path().string());
  }
  return out;
}

std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class SendLive : public MailTest {
 protected:
  const Testbed& bed = Testbed::get();
  SessionPool pool{credentials_, pool_limits()};

  Account add_testbed_account(const TestbedUser& user, std::uint16_t smtp_port) {
    Account account;
    account.id = "acc-" + user.name;
    account.name = "Sender";
    account.email = user.name;
    account.server = {bed.host, bed.imaps_port, Security::tls, bed.host, smtp_port, Security::tls};
    accounts_.push_back(account);
    if (!save_accounts(accounts_)) throw std::runtime_error("cannot save accounts.json");
    static_cast<void>(credentials_.write_secret(account.id, user.password));
    return account;
  }

  Draft draft_for(const Account& account) {
    Draft draft;
    draft.id = "draft-1";
    draft.accountId = account.id;
    draft.from = account.email;
    draft.subject = "Test";
    draft.html = "<p>Hallo</p>";
    draft.text = "Hallo";
    return draft;
  }

  std::vector<ReceivedMessage> received_from(const std::string& sender) {
    std::vector<ReceivedMessage> out;
    for (auto& message : bed.received()) {
      if (message.mail_from == sender) out.push_back(std::move(message));
    }
    return out;
  }
};

TEST_F(SendLive, DeliversCopiesToSentAndDoesTheFollowUpSteps) {
  const TestbedUser sender = bed.add_user("sender");
  const TestbedUser to = bed.add_user("to");
  const TestbedUser cc = bed.add_user("cc");
  const TestbedUser bcc = bed.add_user("bcc");
  bed.fill(sender, "INBOX", 1);
  bed.fill(sender, "Drafts", 1);
  const Account account = add_testbed_account(sender, bed.smtps_port);

  const fs::path file = data_.path() / "notes.txt";
  std::ofstream(file) << "file body";
  ASSERT_THAT(attachments_from_paths({file.string()}), SizeIs(1));

  Draft draft = draft_for(account);
  draft.to = {"To Person <" + to.name + ">"};
  draft.cc = {"\"Cc, Person\" <" + cc.name + ">; " + to.name};
  draft.bcc = {bcc.name};
  draft.replyToRef = MessageRef{account.id, "INBOX", 1};
  draft.serverRef = MessageRef{account.id, "Drafts", 1};
  draft.attachments = {{"renamed-notes.txt", 9, file.string(), std::nullopt}, {"nothing.bin", 1, std::nullopt, std::nullopt}};

  // Told once the server has the message, before any step that follows.
  std::optional<std::size_t> received_then, sent_copies_then, server_drafts_then;
  const auto sent = run(send_draft_operation(draft, pool, [&] {
    received_then = received_from(sender.name).size();
    sent_copies_then = maildir_files(sender.maildir / ".Sent").size();
    server_drafts_then = maildir_files(sender.maildir / ".Drafts").size();
  }));
  ASSERT_TRUE(sent.ok()) << format_command_error(sent.error());
  EXPECT_FALSE(sent->sent_copy_failure);
  EXPECT_EQ(received_then, 1u);
  EXPECT_EQ(sent_copies_then, 0u);
  EXPECT_EQ(server_drafts_then, 1u);

  const auto received = received_from(sender.name);
  ASSERT_THAT(received, SizeIs(1));
  std::vector<std::string> expected{to.name, cc.name, bcc.name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(received[0].rcpt_to, expected);
  EXPECT_TRUE(received[0].tls);
  const std::string& data = received[0].data;
  EXPECT_THAT(data, Not(HasSubstr("\r\nBcc:")));
  EXPECT_THAT(data, Not(HasSubstr(bcc.name)));
  EXPECT_THAT(data, HasSubstr("filename=renamed-notes.txt"));
  EXPECT_THAT(data, Not(HasSubstr("nothing.bin")));
  for (const auto* user : {&to, &cc, &bcc}) EXPECT_THAT(bed.inbox_messages(*user), ElementsAre(data));

  // The copy in Sent is byte for byte what was submitted, and seen.
  ASSERT_THAT(maildir_files(sender.maildir / ".Sent"), SizeIs(1));
  const auto copy = run(fetch_message(MessageRef{account.id, "Sent", 1}, pool));
  ASSERT_TRUE(copy.ok()) << format_command_error(copy.error());
  EXPECT_EQ(copy->raw.view(), data);
  EXPECT_THAT(copy->flags, ::testing::Contains("\\seen"));

  // \Answered on the replied message; the draft's server copy is gone.
  const auto inbox = maildir_files(sender.maildir);
  ASSERT_THAT(inbox, SizeIs(1));
  EXPECT_THAT(fs::path(inbox[0]).filename().string(), HasSubstr(":2,R"));
  EXPECT_THAT(maildir_files(sender.maildir / ".Drafts"), IsEmpty());

  // Contacts counted three per piece as written, the sender excluded.
  const auto contacts = suggest_contacts(to.name);
  ASSERT_THAT(contacts, SizeIs(1));
  EXPECT_EQ(contacts[0].count, 6u);
  EXPECT_EQ(contacts[0].name, "To Person");
  EXPECT_THAT(suggest_contacts(sender.name), IsEmpty());
}

TEST_F(SendLive, AttachmentFromAStoredMessageKeepsItsTypeAndTakesTheDraftsName) {
  const TestbedUser sender = bed.add_user("fwd");
  const Account account = add_testbed_account(sender, bed.smtps_port);
  const fs::path file = data_.path() / "table.csv";
  std::ofstream(file) << "a,b\n1,2\n";
  static_cast<void>(attachments_from_paths({file.string()}));

  // The first message goes to the sender's own INBOX (UID 1)...
  Draft first = draft_for(account);
  first.to = {sender.name};
  first.attachments = {{"table.csv", 8, file.string(), std::nullopt}};
  const auto sent_first = run(send_draft_operation(first, pool));
  ASSERT_TRUE(sent_first.ok()) << format_command_error(sent_first.error());

  // ...and its attachment is forwarded under another name.
  Draft second = draft_for(account);
  second.to = {sender.name};
  second.attachments = {{"forwarded.dat", 8, std::nullopt, AttachmentSource{account.id, "INBOX", 1, 0}}};
  const auto sent_second = run(send_draft_operation(second, pool));
  ASSERT_TRUE(sent_second.ok()) << format_command_error(sent_second.error());

  const auto received = received_from(sender.name);
  ASSERT_THAT(received, SizeIs(2));
  EXPECT_THAT(received[1].data, HasSubstr("Content-Type: text/csv; charset=utf-8\r\nContent-Disposition: attachment; "
                                           "filename=forwarded.dat"));
  // Mail to oneself teaches no contact: the account's own address is never one.
  EXPECT_THAT(suggest_contacts(sender.name), IsEmpty());
}

TEST_F(SendLive, RefusalsBeforeAnyConnection) {
  // The SMTP port is closed: any attempt to connect would give "unreachable".
  const Account account = add_testbed_account(bed.user1, closed_port());
  const fs::path file = data_.path() / "picked.txt";
  std::ofstream(file) << "x";

  struct Case {
    const char* name;
    Draft draft;
    CommandError expected;
    std::uint64_t message_limit = MESSAGE_SIZE_LIMIT;
  };
  Draft no_recipients = draft_for(account);
  no_recipients.to = {" ; , "};
  no_recipients.attachments = {{"picked.txt", 1, file.string(), std::nullopt}};
  Draft not_picked = draft_for(account);
  not_picked.to = {"bob@tarnwick.test"};
  not_picked.attachments = {{"shown name.txt", 1, file.string(), std::nullopt}};
  Draft invalid = draft_for(account);
  invalid.to = {"Bob <bob@tarnwick.test>", "no-at-sign"};
  // A local part beyond ASCII: refused by name before the message is built
  // or a file read, even with a file that is gone.
  Draft international = draft_for(account);
  international.to = {"bob@tarnwick.test", "J\xC3\xBCrgen <j\xC3\xBCrgen@example.test>"};
  international.attachments = {{"gone.txt", 1, (data_.path() / "gone.txt").string(), std::nullopt}};
  Draft unknown_account = draft_for(account);
  unknown_account.accountId = "missing";
  Draft missing_file = draft_for(account);
  missing_file.to = {"bob@tarnwick.test"};
  const std::string gone = (data_.path() / "gone.txt").string();
  {
    std::ofstream(gone) << "x";
    static_cast<void>(attachments_from_paths({gone}));
    fs::remove(gone);
  }
  missing_file.attachments = {{"gone.txt", 1, gone, std::nullopt}};
  // A sender identity whose address no server takes.
  accounts_.back().aliases = {Identity{"Odd", "odd sender@tarnwick.test"}};
  ASSERT_TRUE(save_accounts(accounts_));
  Draft bad_sender = draft_for(account);
  bad_sender.from = "odd sender@tarnwick.test";
  bad_sender.to = {"bob@tarnwick.test"};

  // What a path names once it is read, picked while it was a small file or
  // named by a draft file (allowed when drafts are listed): nothing waits on
  // it and nothing of it is held.
  const auto planted = [&](const std::string& name, const std::function<void(const fs::path&)>& plant, bool picked) {
    const fs::path path = data_.path() / name;
    if (picked) {
      std::ofstream(path) << "x";
      static_cast<void>(attachments_from_paths({path.string()}));
      fs::remove(path);
    } else {
      allow_attachment_path(path.string());
    }
    plant(path);
    Draft draft = draft_for(account);
    draft.to = {"bob@tarnwick.test"};
    draft.attachments = {{name, 1, path.string(), std::nullopt}};
    return draft;
  };
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto dev_zero = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
  const auto socket_file = [](const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(p.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, p.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  };
  const auto sparse_2gb = [](const fs::path& p) {
    std::ofstream(p) << "x";
    fs::resize_file(p, std::uintmax_t{2} << 30);
  };
  const auto not_a_file = [](const std::string& name) {
    return command_error_new(ErrorCode::storage, name + ": not a regular file", ErrorKind::attachmentNotAFile);
  };
  const auto too_large = [](const std::string& name) {
    return command_error_new(ErrorCode::storage, name + ": larger than a message can carry",
                             ErrorKind::attachmentTooLarge);
  };

  // Over the limit: two files that fit it each but not together, and a
  // body that does not fit it with a small file.
  const fs::path kilobytes = data_.path() / "kilobytes.bin";
  std::ofstream(kilobytes) << std::string(1200, 'k');
  static_cast<void>(attachments_from_paths({kilobytes.string()}));
  Draft two_files = draft_for(account);
  two_files.to = {"bob@tarnwick.test"};
  two_files.attachments = {{"one.bin", 1200, kilobytes.string(), std::nullopt},
                           {"two.bin", 1200, kilobytes.string(), std::nullopt}};
  Draft long_body = draft_for(account);
  long_body.to = {"bob@tarnwick.test"};
  long_body.html = "<p>" + std::string(3000, 'b') + "</p>";
  long_body.attachments = {{"one.bin", 1200, kilobytes.string(), std::nullopt}};

  const Case cases[] = {
      {"no recipients, checked before the attachments", no_recipients,
       command_error_new(ErrorCode::smtpRejected, "no recipients")},
      {"a file the user never picked", not_picked,
       command_error_new(ErrorCode::storage, "shown name.txt: not selected by the user")},
      {"an address that is no mailbox", invalid,
       command_error_new(ErrorCode::smtpRejected, "no-at-sign: Missing domain or user", ErrorKind::addressRefused)},
      {"a local part beyond ASCII", international,
       command_error_new(ErrorCode::smtpRejected, "j\xC3\xBCrgen@example.test: Invalid email user",
                         ErrorKind::addressRefused)},
      {"an unknown account", unknown_account, CommandError{ErrorCode::noAccount, std::nullopt}},
      {"a picked file that is gone", missing_file,
       command_error_new(ErrorCode::storage, "gone.txt: No such file or directory (os error 2)",
                         ErrorKind::attachmentGone)},
      {"an envelope sender that is no mailbox", bad_sender,
       command_error_new(ErrorCode::smtpRejected, "odd sender@tarnwick.test: Invalid email user",
                         ErrorKind::addressRefused)},
      {"a picked file now a FIFO", planted("picked-fifo", fifo, true), not_a_file("picked-fifo")},
      {"a picked file now a link to /dev/zero", planted("picked-zero", dev_zero, true), not_a_file("picked-zero")},
      {"a picked file now a socket", planted("picked-socket", socket_file, true), not_a_file("picked-socket")},
      {"a picked file now 2 GB", planted("picked-sparse", sparse_2gb, true), too_large("picked-sparse")},
      {"a draft file's FIFO", planted("named-fifo", fifo, false), not_a_file("named-fifo")},
      {"a draft file's link to /dev/zero", planted("named-zero", dev_zero, false), not_a_file("named-zero")},
      {"a draft file's socket", planted("named-socket", socket_file, false), not_a_file("named-socket")},
      {"a draft file's 2 GB", planted("named-sparse", sparse_2gb, false), too_large("named-sparse")},
      {"files over the message's limit together", two_files, message_too_large_error(2000), 2000},
      {"a message over its limit with its body", long_body, message_too_large_error(2000), 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(send_draft_operation(c.draft, pool, [] { ADD_FAILURE() << "told of an acceptance"; },
                                                  c.message_limit));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.expected);
  }
}

// A message as large as the limit lets through goes out: its record, written
// before its last line, reads back whole, and Sent gets its copy. One byte
// less of limit refuses it before anything reaches the server. (The limit
// is lowered for the test; the record's cap is checked against the real one
// where the record is written.)
TEST_F(SendLive, TheLargestMessageWithinTheLimitGoesOutWithItsRecordAndItsCopy) {
  const TestbedUser sender = bed.add_user("largest");
  const Account account = add_testbed_account(sender, bed.smtps_port);
  const fs::path file = data_.path() / "photo.jpg";
  std::string content(1 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);
  std::ofstream(file, std::ios::binary) << content;
  static_cast<void>(attachments_from_paths({file.string()}));
  Draft draft = draft_for(account);
  draft.to = {sender.name};
  draft.attachments = {{"photo.jpg", content.size(), file.string(), std::nullopt}};

  const Identity identity = identity_for_address(account, draft.from);
  const std::vector<AttachmentData> attachments{{"photo.jpg", "image/jpeg", content}};
  const auto built = build_message(draft, identity, attachments, false, HeaderForm::seven_bit);
  ASSERT_TRUE(built.ok());
  const std::uint64_t largest = built->size();

  const auto refused = run(send_draft_operation(draft, pool, {}, largest - 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), message_too_large_error(largest - 1));
  EXPECT_THAT(received_from(sender.name), IsEmpty());
  EXPECT_THAT(list_owed_sends(), IsEmpty());

  std::optional<std::string> recorded;
  set_send_checkpoint([&](std::string_view point) {
    if (point == "after-final-line") recorded = owed_send_message(draft.id);
  });
  const auto sent = run(send_draft_operation(draft, pool, {}, largest));
  set_send_checkpoint({});
  ASSERT_TRUE(sent.ok()) << format_command_error(sent.error());
  EXPECT_FALSE(sent->sent_copy_failure);
  const auto received = received_from(sender.name);
  ASSERT_THAT(received, SizeIs(1));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->size(), largest);
  EXPECT_EQ(*recorded, received[0].data);
  EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), SizeIs(1));
  EXPECT_THAT(list_owed_sends(), IsEmpty());
}

TEST_F(SendLive, AFailedCopyToSentIsPartOfTheOutcomeAndTheSendStillSucceeds) {
  const TestbedUser sender = bed.add_user("nosent");
  const Account account = add_testbed_account(sender, bed.smtps_port);
  // The remembered folder list names a Sent folder the server does not have.
  write_folder_list_cache(account.id, {Folder{"Vanished", "Vanished", "/", SpecialUse::sent, 0, true}});

  Draft draft = draft_for(account);
  draft.to = {bed.user2.name};
  ::testing::internal::CaptureStderr();
  const auto sent = run(send_draft_operation(draft, pool));
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sent.ok()) << format_command_error(sent.error());
  EXPECT_THAT(received_from(sender.name), SizeIs(1));
  // The server's refusal of the APPEND is what the page is told.
  ASSERT_TRUE(sent->sent_copy_failure);
  EXPECT_EQ(sent->sent_copy_failure->code, ErrorCode::noFolder);
  EXPECT_THAT(sent->sent_copy_failure->detail.value_or(""), HasSubstr("Vanished"));
  EXPECT_THAT(diagnostics, ::testing::StartsWith("[mail] Kopie in „Gesendet“ fehlgeschlagen: NoFolder: "));
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
}

// The message goes out only once it is on record; a disk that takes no record
// ends the send before its last line, with the failure the page names by kind.
TEST_F(SendLive, AFullDiskOrAReadOnlyDataFolderStopsTheSendWithItsKind) {
  const TestbedUser sender = bed.add_user("nodisk");
  const Account account = add_testbed_account(sender, bed.smtps_port);
  Draft draft = draft_for(account);
  draft.to = {bed.user2.name};
  const std::pair<int, CommandError> cases[] = {
      {ENOSPC, command_error_new(ErrorCode::storage, "No space left on device (os error 28)", ErrorKind::diskFull)},
      {EROFS, command_error_new(ErrorCode::storage, "Read-only file system (os error 30)", ErrorKind::fileDenied)},
      {EACCES, command_error_new(ErrorCode::storage, "Permission denied (os error 13)", ErrorKind::fileDenied)},
  };
  for (const auto& [os_code, expected] : cases) {
    const tw::testing::NewFilesFail failing(os_code);
    ::testing::internal::CaptureStderr();
    const auto outcome = run(send_draft_operation(draft, pool, [] { ADD_FAILURE() << "told of an acceptance"; }));
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), expected);
  }
  EXPECT_THAT(received_from(sender.name), IsEmpty());
  EXPECT_THAT(list_owed_sends(), IsEmpty());
}

TEST_F(SendLive, AnAccountWithoutASentFolderSendsWithoutAFailedCopyLine) {
  // An IMAP server whose folders include no Sent folder, by role or by name.
  FakeServerOptions tls;
  tls.tls = TlsFiles{bed.server_cert, bed.server_key};
  tls.tls_from_start = true;
  FakeServer imap({"S: * OK ready\nC: c1 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: c1 OK done\n"
                   "C~: c2 LOGIN .*\nS: c2 OK in\nC: c3 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: c3 OK done\n"
                   "C: c4 LIST \"\" \"*\"\nS: * LIST (\\HasNoChildren) \"/\" INBOX\n"
                   "S: * LIST (\\HasNoChildren) \"/\" Archiv\nS: c4 OK done\n"
                   "C: c5 STATUS INBOX (UNSEEN)\nS: * STATUS INBOX (UNSEEN 0)\nS: c5 OK done\n"
                   "C: c6 STATUS \"Archiv\" (UNSEEN)\nS: * STATUS Archiv (UNSEEN 0)\nS: c6 OK done\n"},
                  tls);
  const TestbedUser sender = bed.add_user("nosentfolder");
  Account account = add_testbed_account(sender, bed.smtps_port);
  accounts_.back().server.imapHost = imap.host();
  accounts_.back().server.imapPort = imap.port();
  ASSERT_TRUE(save_accounts(accounts_));

  Draft draft = draft_for(account);
  draft.to = {bed.user2.name};
  ::testing::internal::CaptureStderr();
  const auto sent = run(send_draft_operation(draft, pool));
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sent.ok()) << format_command_error(sent.error());
  EXPECT_FALSE(sent->sent_copy_failure);
  EXPECT_THAT(received_from(sender.name), SizeIs(1));
  EXPECT_EQ(diagnostics, "");
  EXPECT_THAT(imap.finish(), IsEmpty());
}

// The account's IMAP traffic through a relay that cuts it at the APPEND.
class SendCutLive : public SendLive {
 protected:
  FaultProxy proxy{bed.host, bed.imap_port, TlsFiles{bed.server_cert, bed.server_key}};

  Account relayed_account(const TestbedUser& user) {
    Account account = add_testbed_account(user, bed.smtps_port);
    accounts_.back().server.imapHost = proxy.host();
    accounts_.back().server.imapPort = proxy.port();
    if (!save_accounts(accounts_)) throw std::runtime_error("cannot save accounts.json");
    return account;
  }
};

TEST_F(SendCutLive, ACopyWhoseAnswerWasCutIsLookedForInSentAndReportedThere) {
  const TestbedUser sender = bed.add_user("appendcut");
  const Account account = relayed_account(sender);
  // The server stores the copy; its OK never reaches the client.
  proxy.cut_at("^\\S+ APPEND .*", true);
  Draft draft = draft_for(account);
  draft.to = {bed.user2.name};
  const auto sent = run(send_draft_operation(draft, pool));
  ASSERT_TRUE(sent.ok()) << format_command_error(sent.error());
  EXPECT_TRUE(proxy.has_cut());
  EXPECT_FALSE(sent->sent_copy_failure) << format_command_error(*sent->sent_copy_failure) << '\n'
                                         << proxy.transcript();
  EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), SizeIs(1));
  EXPECT_THAT(list_owed_sends(), IsEmpty());
  // The relay's transcript, printed when a test fails, names the sign-in and
  // leaves its credentials out.
  const std::string transcript = proxy.transcript();
  EXPECT_THAT(transcript, ContainsRegex(" C [^ ]+ (AUTHENTICATE|LOGIN)\n"));
  EXPECT_THAT(transcript, Not(HasSubstr("AUTHENTICATE PLAIN")));
  EXPECT_THAT(transcript, Not(HasSubstr(sender.password)));
}

TEST_F(SendCutLive, ACopyThatCouldNotBeMadeIsOwedUntilTheServerIsReachableAgain) {
  const TestbedUser sender = bed.add_user("appendlost");
  const Account account = relayed_account(sender);
  bed.fill(sender, "INBOX", 1);
  // The APPEND never reaches the server, and the server stays out of reach.
  proxy.cut_at("^\\S+ APPEND .*", false);
  proxy.unreachable_after_cut(true);
  Draft draft = draft_for(account);
  draft.to = {bed.user2.name};
  draft.replyToRef = MessageRef{account.id, "INBOX", 1};
  const auto sent = run(send_draft_operation(draft, pool));
  ASSERT_TRUE(sent.ok()) << format_command_error(sent.error());
  ASSERT_TRUE(sent->sent_copy_failure);
  EXPECT_EQ(sent->sent_copy_failure->code, ErrorCode::unreachable);
  EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), IsEmpty());
  const auto owed = list_owed_sends();
  ASSERT_THAT(owed, SizeIs(1));
  EXPECT_TRUE(owed[0].accepted);
  EXPECT_EQ(owed[0].draftId, draft.id);

  proxy.unreachable_after_cut(false);
  run(finish_owed_sends(account.id, pool));
  EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), SizeIs(1));
  EXPECT_THAT(list_owed_sends(), IsEmpty());
  const auto replied = run(fetch_message(MessageRef{account.id, "INBOX", 1}, pool));
  ASSERT_TRUE(replied.ok()) << format_command_error(replied.error());
  EXPECT_THAT(replied->flags, ::testing::Contains("\\answered"));
  EXPECT_THAT(received_from(sender.name), SizeIs(1));
}

// An SMTP server that takes the whole message and then either closes
// without a word or refuses it: only the refusal tells that nothing went out.
// The failure of the unanswered one says that the message may have gone
// out, and its draft counts as maybe sent before anything else happens.
TEST_F(SendCutLive, AMessageWithoutAReplyToItsLastLineStaysRecordedAsMaybeSent) {
  struct Case {
    const char* after_data;
    bool recorded;
  };
  const Case cases[] = {{"X", true}, {"S: 554 5.7.1 refused", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_data);
    FakeServerOptions tls;
    tls.tls = TlsFiles{bed.server_cert, bed.server_key};
    tls.tls_from_start = true;
    FakeServer smtp({std::string("S: 220 fake ESMTP\nC: EHLO tarnwick-mail\nS: 250-fake\nS: 250 AUTH PLAIN LOGIN\n"
                                 "C~: AUTH PLAIN .*\nS: 235 ok\nC~: MAIL FROM:.*\nS: 250 ok\nC~: RCPT TO:.*\n"
                                 "S: 250 ok\nC: DATA\nS: 354 go\nU: .\n") +
                     c.after_data + "\n"},
                    tls);
    const TestbedUser sender = bed.add_user("unanswered");
    const Account account = add_testbed_account(sender, smtp.port());
    accounts_.back().server.smtpHost = smtp.host();
    ASSERT_TRUE(save_accounts(accounts_));
    Draft draft = draft_for(account);
    draft.to = {bed.user2.name};

    const auto sent = run(send_draft_operation(draft, pool));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind == ErrorKind::sendUnconfirmed, c.recorded) << format_command_error(sent.error());
    EXPECT_EQ(maybe_sent_drafts().contains(draft.id), c.recorded);
    EXPECT_THAT(smtp.finish(), IsEmpty());
    const auto owed = list_owed_sends();
    if (!c.recorded) {
      EXPECT_THAT(owed, IsEmpty());
      continue;
    }
    ASSERT_THAT(owed, SizeIs(1));
    EXPECT_FALSE(owed[0].accepted);

    // Nothing was delivered and Sent holds no copy to tell: none is made,
    // neither by this session nor by the next start's, and the draft is
    // kept as maybe sent.
    for (int start = 0; start < 2; ++start) {
      SessionPool next{credentials_, pool_limits()};
      run(finish_owed_sends(account.id, start == 0 ? pool : next));
      EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), IsEmpty());
      const auto after = list_owed_sends();
      ASSERT_THAT(after, SizeIs(1));
      EXPECT_TRUE(after[0].maybeSent);
      EXPECT_TRUE(after[0].settled);
      EXPECT_FALSE(owed_send_message(draft.id));
    }
    EXPECT_THAT(received_from(sender.name), IsEmpty());
    drop_owed_send(draft.id);
  }
}

// A send whose acceptance went unheard, found in Sent by the next session:
// a server that files what it sends put it there, so it went out; no second
// copy is made, and its draft is done with.
TEST_F(SendLive, AnUnheardSendWhoseCopyTheServerFiledIsSettledAsSent) {
  const TestbedUser sender = bed.add_user("serverfiled");
  const Account account = add_testbed_account(sender, bed.smtps_port);
  Draft draft = draft_for(account);
  ASSERT_FALSE(save_local_draft(draft));
  const std::string message = "Message-ID: <filed-by-server@tarnwick.test>\r\nSubject: filed\r\n\r\nbody\r\n";
  ASSERT_FALSE(record_owed_send(OwedSend{draft.id, account.id}, message));
  {
    // Written as the mail server's user, who owns the maildir: the server
    // must be able to index what it finds there.
    struct stat owner {};
    ASSERT_EQ(::stat(sender.maildir.c_str(), &owner), 0);
    const fs::path sent = sender.maildir / ".Sent";
    const fs::path file = sent / "new" / "1.filed";
    for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(sent / sub);
    {
      std::ofstream filed(file, std::ios::binary);
      filed << message;
    }
    for (const fs::path& path : {sent, sent / "new", sent / "cur", sent / "tmp", file}) {
      ASSERT_EQ(::chown(path.c_str(), owner.st_uid, owner.st_gid), 0) << path;
    }
  }
  run(finish_owed_sends(account.id, pool));
  EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), SizeIs(1));
  EXPECT_THAT(list_owed_sends(), IsEmpty());
  EXPECT_THAT(list_local_drafts(), IsEmpty());
}

awaitable<void> send_into(Draft draft, SessionPool& pool, std::optional<Result<SentOutcome>>& out) {
  auto sending = send_draft_operation(std::move(draft), pool);
  out.emplace(co_await std::move(sending));
}

// A retry of a send whose earlier try never got its last line to the server,
// started while the next session's finisher works on that try's record: the
// send waits for the finisher, goes out once, and what the finisher
// concluded does not outlive it.
TEST_F(SendLive, ARetryBesideARunningFinisherGoesOutOnceAndLeavesNoRecord) {
  const TestbedUser sender = bed.add_user("retrybeside");
  const Account account = add_testbed_account(sender, bed.smtps_port);
  Draft draft = draft_for(account);
  draft.to = {bed.user2.name};
  ASSERT_FALSE(save_local_draft(draft));
  ASSERT_FALSE(record_owed_send(OwedSend{draft.id, account.id},
                                "Message-ID: <earlier-try@tarnwick.test>\r\nSubject: Test\r\n\r\nHallo\r\n"));

  std::optional<Result<SentOutcome>> sent;
  bool started = false;
  bool waited = false;
  set_send_checkpoint([&](std::string_view point) {
    if (point == "finisher-claimed" && !started) {
      started = true;
      spawn(send_into(draft, pool, sent));
    }
    if (point == "waiting-for-record") waited = true;
  });
  run(finish_owed_sends(account.id, pool));
  set_send_checkpoint({});

  EXPECT_TRUE(started);
  EXPECT_TRUE(waited);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(sent->ok()) << format_command_error(sent->error());
  EXPECT_THAT(received_from(sender.name), SizeIs(1));
  EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), SizeIs(1));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(data_dir_join("outbox"), ec)) << ec.message();
  EXPECT_THAT(list_local_drafts(), IsEmpty());
}

// A resend of a draft offered as maybe sent that fails, before its own
// record is written (the submission server cannot be reached) or after it
// (the server refuses the message at the end of DATA), leaves what the
// earlier send recorded: its draft is still offered as maybe sent.
TEST_F(SendLive, AResendThatFailsKeepsTheEarlierRecord) {
  struct Case {
    const char* name;
    bool reachable;
    const char* to;
    ErrorCode code;
  };
  const Case cases[] = {
      {"before its record", false, "to@example.org", ErrorCode::unreachable},
      {"refused at the end of DATA", true, "reject-data-554@example.org", ErrorCode::smtpRejected},
  };
  const TestbedUser sender = bed.add_user("resend");
  const Account reachable = add_testbed_account(sender, bed.smtps_port);
  const Account unreachable = add_testbed_account(bed.user1, closed_port());
  const std::string message = "Message-ID: <earlier@tarnwick.test>\r\nSubject: Test\r\n\r\nHallo\r\n";
  for (const Case& c : cases) {
    for (const bool settled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (settled ? ", settled" : ", work owed"));
      const Account& account = c.reachable ? reachable : unreachable;
      Draft draft = draft_for(account);
      draft.to = {c.to};
      OwedSend earlier{draft.id, account.id};
      earlier.draftChanged = true;
      ASSERT_FALSE(record_owed_send(earlier, message));
      if (settled) {
        earlier.maybeSent = earlier.settled = true;
        ASSERT_FALSE(update_owed_send(earlier));
      }
      const auto before = list_owed_sends();
      const auto outcome = run(send_draft_operation(draft, pool, [] { ADD_FAILURE() << "told of an acceptance"; }));
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().code, c.code) << format_command_error(outcome.error());
      EXPECT_EQ(list_owed_sends(), before);
      EXPECT_TRUE(maybe_sent_drafts().contains(draft.id));
      drop_owed_send(draft.id);
    }
  }
  EXPECT_THAT(received_from(sender.name), IsEmpty());
}

// A draft saved to the server and sent before any listing of Drafts: the
// record names the copy by the folder's UIDVALIDITY and its Message-ID,
// and the finisher deletes exactly that copy.
TEST_F(SendLive, ARealSendRecordsWhichServerCopyItMayDelete) {
  const TestbedUser sender = bed.add_user("names-copy");
  const Account account = add_testbed_account(sender, bed.smtps_port);
  Draft draft = draft_for(account);
  draft.to = {bed.user2.name};
  auto stored = run(save_draft_on_server(draft, pool));
  ASSERT_TRUE(stored.ok()) << format_command_error(stored.error());
  ASSERT_TRUE(stored->serverRef);
  ASSERT_THAT(maildir_files(sender.maildir / ".Drafts"), SizeIs(1));
  std::optional<OwedSend> recorded;
  set_send_checkpoint([&](std::string_view point) {
    if (point == "before-quit") recorded = owed_send_of(draft.id);
  });
  const auto sent = run(send_draft_operation(*stored, pool));
  set_send_checkpoint({});
  ASSERT_TRUE(sent.ok()) << format_command_error(sent.error());
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->serverValidity);
  ASSERT_TRUE(recorded->serverMessageId);
  const auto copy = saved_copy_identity(*stored->serverRef);
  ASSERT_TRUE(copy);
  EXPECT_EQ(recorded->serverValidity, copy->uidValidity);
  EXPECT_EQ(recorded->serverMessageId, copy->messageId);
  EXPECT_THAT(maildir_files(sender.maildir / ".Drafts"), IsEmpty());
  EXPECT_THAT(list_owed_sends(), IsEmpty());
}

// The finisher reads a record's header, then cannot read the whole file
// (here: no file descriptor is left). The record stays, with what it owes,
// and the next finisher, able to read it, does the work.
TEST_F(SendLive, ARecordThatCannotBeReadNowIsFinishedLater) {
  const TestbedUser sender = bed.add_user("unreadable");
  const Account account = add_testbed_account(sender, bed.smtps_port);
  Draft draft = draft_for(account);
  const std::string message = "Message-ID: <unreadable@tarnwick.test>\r\nSubject: later\r\n\r\nbody\r\n";
  ASSERT_FALSE(record_owed_send(OwedSend{draft.id, account.id, std::nullopt, std::nullopt, true}, message));

  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  bool exhausted = false;
  set_send_checkpoint([&](std::string_view point) {
    if (point != "finisher-claimed" || exhausted) return;
    // The lowest free descriptor becomes the limit: every open fails.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit lowered = limits;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    exhausted = true;
  });
  run(finish_owed_sends(account.id, pool));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
  set_send_checkpoint({});
  ASSERT_TRUE(exhausted);
  ASSERT_THAT(list_owed_sends(), SizeIs(1));
  EXPECT_EQ(owed_send_message(draft.id), message);
  EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), IsEmpty());

  run(finish_owed_sends(account.id, pool));
  EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), SizeIs(1));
  EXPECT_THAT(list_owed_sends(), IsEmpty());
}

// A record acts only on the server draft it names: a copy in the account's
// Drafts folder that is still the one the send knew. A record that names a
// message elsewhere, or a Drafts folder whose UIDs were given anew, or
// another message at that UID, deletes nothing; the copy in Sent is made all
// the same.
TEST_F(SendLive, ARecordDeletesOnlyTheServerDraftItNames) {
  const TestbedUser sender = bed.add_user("names");
  const Account account = add_testbed_account(sender, bed.smtps_port);
  bed.fill(sender, "INBOX", 1);
  bed.fill(sender, "Drafts", 1);
  const MessageRef in_drafts{account.id, "Drafts", 1};
  std::string drafts_message_id;
  std::uint32_t drafts_validity = 0;
  {
    const auto fetched = run(fetch_message(in_drafts, pool));
    ASSERT_TRUE(fetched.ok()) << format_command_error(fetched.error());
    const std::string raw(fetched->raw.view());
    const std::size_t at = raw.find("Message-ID: ");
    ASSERT_NE(at, std::string::npos) << raw;
    drafts_message_id = raw.substr(at + 12, raw.find_first_of("\r\n", at) - at - 12);
    auto hold = run(session_for_account(account.id, pool));
    ASSERT_TRUE(hold.ok());
    ASSERT_TRUE(run(ensure_selected(**hold, "Drafts")).ok());
    drafts_validity = hold->session().selected->uidValidity;
  }
  struct Case {
    const char* name;
    MessageRef ref;
    std::optional<std::uint32_t> validity;
    std::optional<std::string> message_id;
    bool deleted;
    // The user saved the draft after the send, and only locally.
    bool changed = false;
  };
  const Case cases[] = {
      {"a message in INBOX", {account.id, "INBOX", 1}, std::nullopt, std::nullopt, false},
      {"another account's folder", {"acc-other", "Drafts", 1}, std::nullopt, std::nullopt, false},
      {"Drafts, whose UIDs were given anew", in_drafts, drafts_validity + 1, drafts_message_id, false},
      {"Drafts, another message at the UID", in_drafts, drafts_validity, "<other@tarnwick.test>", false},
      {"Drafts, a record that names neither", in_drafts, std::nullopt, std::nullopt, false},
      {"Drafts, the copy the send knew, the draft changed since", in_drafts, drafts_validity, drafts_message_id,
       false, true},
      {"Drafts, the copy the send knew", in_drafts, drafts_validity, drafts_message_id, true},
  };
  int run_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft = draft_for(account);
    draft.id = "names-" + std::to_string(++run_number);
    ASSERT_FALSE(save_local_draft(draft));
    OwedSend owed{draft.id, account.id, std::nullopt, c.ref, true};
    owed.serverValidity = c.validity;
    owed.serverMessageId = c.message_id;
    const std::string message = "Message-ID: <names-" + std::to_string(run_number) +
                                "@tarnwick.test>\r\nSubject: names\r\n\r\nbody\r\n";
    ASSERT_FALSE(record_owed_send(owed, message));
    if (c.changed) {
      draft.html = "<p>changed</p>";
      ASSERT_FALSE(save_local_draft(draft));
    }
    ::testing::internal::CaptureStderr();
    run(finish_owed_sends(account.id, pool));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(diagnostics.empty(), c.deleted) << diagnostics;
    EXPECT_THAT(maildir_files(sender.maildir), SizeIs(1));
    EXPECT_THAT(maildir_files(sender.maildir / ".Drafts"), SizeIs(c.deleted ? 0 : 1));
    EXPECT_THAT(maildir_files(sender.maildir / ".Sent"), SizeIs(run_number));
    EXPECT_THAT(list_owed_sends(), IsEmpty());
  }
  EXPECT_THAT(received_from(sender.name), IsEmpty());
}

TEST(EnvelopeRecipients, SortedWithoutExactDuplicatesLetterCaseKept) {
  Draft draft;
  draft.to = {"Bob <bob@example.org>", "carol@example.org"};
  draft.cc = {"\"Robert\" <bob@example.org>; Bob@example.org"};
  draft.bcc = {"alice@example.org"};
  EXPECT_THAT(envelope_recipients(draft),
              ElementsAre("Bob@example.org", "alice@example.org", "bob@example.org", "carol@example.org"));
}

}  // namespace
}  // namespace tw::test
