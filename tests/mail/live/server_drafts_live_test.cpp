// Drafts on the testbed's Dovecot: APPENDUID, re-pointed attachments, and
// the previous copy deleted exactly once.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_store.hpp"
#include "files/allowed_attachments.hpp"
#include "mail/scratch_data.hpp"
#include "mail/server_drafts.hpp"
#include "secrets/memory_credential_store.hpp"
#include "support/line_client.hpp"
#include "support/testbed.hpp"

namespace tw::test {
namespace {

class ServerDraftsLive : public ::testing::Test {
 protected:
  // The wrapper coroutine moves the result into `out`, which lives in this frame. That is sound
  // because io_.run() returns only once the loop has no work left, so the slot is filled before it
  // is read. If the operation throws, the completion handler rethrows out of io_.run(), and the
  // dereference of `out` is never reached.
  template <typename T>
  T run(boost::asio::awaitable<T> op) {
    std::optional<T> out;
    auto body = [](boost::asio::awaitable<T> inner, std::optional<T>& slot) -> boost::asio::awaitable<void> {
      slot.emplace(co_await std::move(inner));
    };
    boost::asio::co_spawn(io_, body(std::move(op), out), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    // A loop that has run out of work counts as stopped, and run() on it would return at once.
    // restart() clears that state so one test can call run() several times.
    io_.restart();
    io_.run();
    return std::move(*out);
  }

  void run(boost::asio::awaitable<void> op) {
    boost::asio::co_spawn(io_, std::move(op), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io_.restart();
    io_.run();
  }

  // The password is stored under the account's own id, in the store that pool_ was built on.
  void add_account(const std::string& id, const TestbedUser& user) {
    Account account;
    account.id = id;
    account.name = "Alice";
    account.email = user.name;
    account.server = {bed.host, bed.imaps_port, Security::tls, bed.host, bed.smtps_port, Security::tls};
    ASSERT_TRUE(save_accounts({account}).ok());
    ASSERT_TRUE(credentials_.write_secret(id, user.password).ok());
  }

  // The UIDs in Drafts and how many of them carry \Draft and \Seen.
  std::pair<std::vector<std::uint32_t>, std::size_t> drafts(const TestbedUser& user) {
    // This check passes the user's name and password itself and does not go through pool_, so it
    // reads the server's state apart from the code under test. DRAFT SEEN matches only messages
    // that carry both flags.
    const auto answers = imap_commands_in(bed.host, bed.imaps_port, user.name, user.password, "Drafts",
                                          {"UID SEARCH ALL", "UID SEARCH DRAFT SEEN"});
    return {search_numbers_of(answers[0]), search_numbers_of(answers[1]).size()};
  }

  const Testbed& bed = Testbed::get();
  ScratchData data_;
  MemoryCredentialStore credentials_;
  boost::asio::io_context io_;
  // Declared after credentials_ because it is constructed from it; members are destroyed in
  // reverse order, so the pool also goes first.
  SessionPool pool_{credentials_};
};

TEST_F(ServerDraftsLive, SavesRepointsAndReplacesTheStoredCopy) {
  const auto user = bed.add_user("drafts");
  add_account("acc", user);
  const auto file = data_.path() / "notes.txt";
  std::ofstream(file) << "three";
  allow_attachment_path(file.string());

  Draft draft;
  draft.id = "d1";
  draft.accountId = "acc";
  draft.from = user.name;
  draft.to = {"bob@tarnwick.test"};
  draft.bcc = {"hidden@tarnwick.test"};
  draft.subject = "Plan";
  draft.text = "Hello";
  // 5 is the byte length of "three", written to the file above.
  draft.attachments = {OutgoingAttachment{"notes.txt", 5, file.string(), std::nullopt}};

  auto first = run(save_draft_on_server(draft, pool_));
  ASSERT_TRUE(first.ok()) << format_command_error(first.error());
  ASSERT_TRUE(first->serverRef.has_value());
  EXPECT_EQ(first->serverRef->folder, "Drafts");
  const auto first_uid = first->serverRef->uid;
  ASSERT_EQ(first->attachments.size(), 1u);
  // Once saved, the attachment no longer names a local file but the stored copy, by account,
  // folder, UID and index 0. That reference is what the second save starts from.
  EXPECT_FALSE(first->attachments[0].path.has_value());
  EXPECT_EQ(first->attachments[0].source, (AttachmentSource{"acc", "Drafts", first_uid, 0}));
  EXPECT_EQ(first->id, draft.id);
  EXPECT_EQ(drafts(user), std::make_pair(std::vector<std::uint32_t>{first_uid}, std::size_t{1}));

  // The second save takes its attachment from the first copy, then deletes it.
  auto second = run(save_draft_on_server(*first, pool_));
  ASSERT_TRUE(second.ok()) << format_command_error(second.error());
  ASSERT_TRUE(second->serverRef.has_value());
  const auto second_uid = second->serverRef->uid;
  // IMAP messages cannot be edited in place, so replacing a draft means a new message with a new
  // UID.
  EXPECT_NE(second_uid, first_uid);
  EXPECT_EQ(second->attachments[0].source, (AttachmentSource{"acc", "Drafts", second_uid, 0}));
  EXPECT_EQ(drafts(user), std::make_pair(std::vector<std::uint32_t>{second_uid}, std::size_t{1}));

  // Deleting a vanished message fails silently.
  run(delete_message(MessageRef{"acc", "No such folder", 1}, pool_));
  // Uses the same pool right after the failed delete, so that failure must not keep later
  // operations from working.
  run(delete_message(second->serverRef, pool_));
  EXPECT_TRUE(drafts(user).first.empty());
}

}  // namespace
}  // namespace tw::test
