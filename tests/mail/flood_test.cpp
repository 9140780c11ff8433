// A server that answers a listing with an endless flood of untagged
// responses: the listing fails with a clear error at what one command may
// hold, and the account's next command works on a new session. The flooded
// session holds 64 KiB instead of 128 MiB, so the flood ends in a moment
// even under the sanitizers; the flood itself goes on until the client
// closes the connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "mail/folder_cache.hpp"
#include "mail/mail_fixture.hpp"
#include "mail/message_fetch.hpp"
#include "mail/message_list.hpp"

namespace tw::test {
namespace {

using ::testing::IsEmpty;

class Flood : public MailTest {};

TEST_F(Flood, AFloodedListFailsAndTheNextListWorksOnANewSession) {
  const std::string items(LIST_FETCH_ITEMS);
  struct Case {
    const char* name;
    std::string flooded;
  };
  const Case cases[] = {
      {"untagged data during SELECT", login_script() + "C: c4 SELECT INBOX\nF: * 1 EXISTS"},
      {"FETCH responses during the fetch of the newest messages",
       login_script() + "C: c4 SELECT INBOX\nS: * 1 EXISTS\nS: * OK [UIDVALIDITY 7] v\nS: c4 OK done\n"
                        "C: c5 FETCH 1:* " + items + "\nF: * 1 FETCH (UID 1 FLAGS ())"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_folder_cache("a1", "INBOX");
    const std::string next =
        login_script() + "C: c4 SELECT INBOX\nS: * 0 EXISTS\nS: * OK [UIDVALIDITY 7] v\nS: c4 OK done\n";
    FakeServer server({c.flooded, next}, fake_tls());
    accounts_.clear();
    add_fake_account(server);
    PoolLimits limits = pool_limits();
    limits.reuse = std::chrono::hours(1);  // the listing takes the pooled session as it is
    SessionPool pool(credentials_, limits);
    run([&]() -> boost::asio::awaitable<void> {
      auto hold = co_await session_for_account("a1", pool);
      EXPECT_TRUE(hold.ok());
      if (hold) hold->session().commandHeldLimit = 64 << 10;
    }());

    auto flooded = run(mail_list("a1", "INBOX", std::nullopt, pool));
    ASSERT_FALSE(flooded.ok());
    EXPECT_EQ(flooded.error(),
              command_error_new(ErrorCode::tooLarge, "more responses than one command can hold"));
    auto page = run(mail_list("a1", "INBOX", std::nullopt, pool));
    ASSERT_TRUE(page.ok()) << format_command_error(page.error());
    EXPECT_EQ(page->total, 0u);
    EXPECT_THAT(server.finish(), IsEmpty());
  }
}

}  // namespace
}  // namespace tw::test
