// The draft commands with the program's own engine against the testbed's
// Dovecot: what the server copy keeps of a draft, and what stays on this
// computer or on the server when the user types on or throws the draft away
// while the server copy is being stored.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "accounts/account_store.hpp"
#include "commands/fakes.hpp"
#include "drafts/local_drafts.hpp"
#include "files/scratch_dir.hpp"
#include "mail/session_pool.hpp"
#include "records/records.hpp"
#include "store/data_dir.hpp"
#include "support/line_client.hpp"
#include "support/testbed.hpp"

namespace tw::testing {
namespace {

class DraftsLive : public ::testing::Test {
 protected:
  const test::Testbed& bed = test::Testbed::get();
  ScratchDir scratch;
  DataDirOverride data_dir{scratch.path() / "data"};
  // Where a test runs work of its own on the account's pooled session; it
  // outlives the session, which the removal of the account ends.
  boost::asio::io_context other;
  Harness harness;
  test::TestbedUser user = bed.add_user("cmddrafts");

  DraftsLive() {
    harness.engine.reset();  // the program's engine
    Account account;
    account.id = user.name;  // the session pool is the process's: one slot per test
    account.name = "Ann";
    account.email = user.name;
    account.server = {bed.host, bed.imaps_port, Security::tls, bed.host, bed.smtps_port, Security::tls};
    EXPECT_TRUE(save_accounts({account}).ok());
    EXPECT_TRUE(harness.credentials->write_secret(account.id, user.password).ok());
    const Reply folders = harness.call("mail_folders", R"({"accountId":")" + account.id + R"("})");
    EXPECT_NE(folders.text.find(R"("specialUse":"drafts")"), std::string::npos) << folders.text;
  }
  ~DraftsLive() override { harness.call("accounts_remove", R"({"id":")" + user.name + R"("})"); }

  Draft draft(const std::string& id) const {
    Draft d;
    d.id = id;
    d.accountId = user.name;
    d.from = user.name;
    d.to = {"Bob <bob@tarnwick.test>"};
    d.subject = "Plan";
    d.html = "<p>first words</p>";
    d.updatedAt = 1;
    return d;
  }
  static std::string payload(const Draft& d) { return R"({"draft":)" + json::to_json(d) + "}"; }

  // The draft in a successful reply.
  static Draft data_of(const Reply& reply) {
    const std::string head = R"({"ok":true,"data":)";
    EXPECT_TRUE(reply.text.starts_with(head)) << reply.text;
    if (!reply.text.starts_with(head)) return {};
    const std::string_view data = std::string_view(reply.text).substr(head.size());
    auto draft = parse_draft(data.substr(0, data.size() - 1));
    EXPECT_TRUE(draft.ok()) << reply.text;
    return draft.ok() ? std::move(draft).value() : Draft{};
  }

  // Another operation of the account holds its pooled connection, as a long
  // fetch would, until release() or the end of the test, however it ends.
  class HeldConnection {
   public:
    HeldConnection(boost::asio::io_context& other, const std::string& account_id) {
      auto held = std::make_shared<std::promise<bool>>();
      auto got = held->get_future();
      boost::asio::co_spawn(other, hold(other, account_id, held, release_), boost::asio::detached);
      holder_ = std::jthread([&other] { other.run(); });
      ok = got.get();
    }
    ~HeldConnection() { release(); }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

    void release() {
      release_ = true;
      if (holder_.joinable()) holder_.join();
    }

    bool ok = false;

   private:
    static boost::asio::awaitable<void> hold(boost::asio::io_context& other, std::string account_id,
                                             std::shared_ptr<std::promise<bool>> held, std::atomic<bool>& release) {
      auto slot = co_await session_for_account(account_id);
      held->set_value(slot.ok());
      while (slot.ok() && !release) {
        boost::asio::steady_timer tick(other, std::chrono::milliseconds(5));
        co_await tick.async_wait(boost::asio::use_awaitable);
      }
    }

    std::atomic<bool> release_ = false;
    std::jthread holder_;
  };

  // The UIDs in the user's Drafts folder, as another mail program sees them.
  std::vector<std::uint32_t> drafts_on_server() const {
    return test::search_numbers_of(
        test::imap_commands_in(bed.host, bed.imaps_port, user.name, user.password, "Drafts", {"UID SEARCH ALL"})[0]);
  }

  // The user discards the draft while its server save waits for the
  // connection; both commands have answered when this returns.
  Reply discard_while_the_server_stores(const Draft& d) {
    HeldConnection held(other, user.name);
    EXPECT_TRUE(held.ok);
    std::future<Reply> saving;
    EXPECT_TRUE(harness.start("drafts_save_server", payload(d), saving));
    std::future<Reply> discarding;
    EXPECT_TRUE(harness.start("drafts_discard", payload(d), discarding));
    // The discard has marked the save once the save's local copy is gone.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (local_draft_version(d.id) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(local_draft_version(d.id));
    EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    held.release();
    EXPECT_EQ(discarding.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(discarding.get(), resolved(R"({"ok":true,"data":true})"));
    EXPECT_EQ(saving.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return saving.get();
  }

  // The draft the server copy turns back into.
  Draft reopened(const Reply& saved) {
    const Draft stored = data_of(saved);
    EXPECT_TRUE(stored.serverRef) << saved.text;
    if (!stored.serverRef) return {};
    return data_of(harness.call("drafts_open", R"({"message":)" + json::to_json(*stored.serverRef) + "}"));
  }
};

// Addresses that cannot be sent until the user mends them are still a
// draft's to keep: the server stores the copy with a UTF-8 header.
TEST_F(DraftsLive, ADraftToAnAddressBeyondAsciiIsStoredAndReopened) {
  Draft d = draft("utf8");
  d.to = {"Jürgen Groß <jürgen@example.org>", "Zoë <zoe@example.org>"};
  d.bcc = {"åsa@tarnwick.test"};
  d.subject = "Grüße";
  const Reply saved = harness.call("drafts_save_server", payload(d));
  ASSERT_TRUE(saved.text.starts_with(R"({"ok":true,)")) << saved.text;
  EXPECT_FALSE(local_draft_version("utf8"));

  const Draft back = reopened(saved);
  EXPECT_EQ(back.to, d.to);
  EXPECT_EQ(back.bcc, std::vector<std::string>{"åsa@tarnwick.test"});
  EXPECT_EQ(back.subject, "Grüße");
}

// The drafts lane does not keep an autosave waiting while the server stores
// the draft; the autosave answers at once, and what it wrote stays.
TEST_F(DraftsLive, AnAutosaveWhileTheServerStoresTheDraftStaysOnThisComputer) {
  HeldConnection held(other, user.name);
  ASSERT_TRUE(held.ok);

  std::future<Reply> saving;
  ASSERT_TRUE(harness.start("drafts_save_server", payload(draft("typing")), saving));
  Draft typed_on = draft("typing");
  typed_on.html = "<p>first words and more</p>";
  EXPECT_EQ(harness.call("drafts_save_local", payload(typed_on)), resolved(R"({"ok":true,"data":true})"));
  EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  held.release();
  ASSERT_EQ(saving.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Reply saved = saving.get();
  ASSERT_TRUE(saved.text.starts_with(R"({"ok":true,)")) << saved.text;
  const std::string on_server = reopened(saved).html;
  EXPECT_NE(on_server.find("<p>first words</p>"), std::string::npos) << on_server;
  const auto pending = list_local_drafts();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].html, "<p>first words and more</p>");

  // Saved again with nothing typed since, the local copy has served its turn.
  EXPECT_TRUE(harness.call("drafts_save_server", payload(pending[0])).text.starts_with(R"({"ok":true,)"));
  EXPECT_TRUE(list_local_drafts().empty());
}

// The copy the save stores cannot be named by the discard, which comes before
// the server has said where it went: the save removes it itself.
TEST_F(DraftsLive, ADraftDiscardedWhileTheServerStoresItLeavesNoCopyThere) {
  const Reply saved = discard_while_the_server_stores(draft("thrown-away"));
  EXPECT_EQ(saved, resolved(R"({"ok":false,"error":"unknown","detail":"draft discarded"})"));
  EXPECT_EQ(drafts_on_server(), std::vector<std::uint32_t>{});
  EXPECT_TRUE(list_local_drafts().empty());
}

// Stored once before, the draft's earlier copy goes with the discard and the
// new one with the save.
TEST_F(DraftsLive, ADraftWithAnEarlierServerCopyDiscardedWhileStoredAgainLeavesNoCopy) {
  const Draft earlier = data_of(harness.call("drafts_save_server", payload(draft("stored-before"))));
  ASSERT_TRUE(earlier.serverRef);
  ASSERT_EQ(drafts_on_server(), std::vector<std::uint32_t>{earlier.serverRef->uid});

  Draft typed_on = earlier;
  typed_on.html = "<p>first words and more</p>";
  const Reply saved = discard_while_the_server_stores(typed_on);
  EXPECT_EQ(saved, resolved(R"({"ok":false,"error":"unknown","detail":"draft discarded"})"));
  EXPECT_EQ(drafts_on_server(), std::vector<std::uint32_t>{});
  EXPECT_TRUE(list_local_drafts().empty());
}

}  // namespace
}  // namespace tw::testing
