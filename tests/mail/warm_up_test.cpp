#include "mail/warm_up.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "mail/mail_fixture.hpp"

namespace tw::test {
namespace {

using WarmUpTest = MailTest;

std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST_F(WarmUpTest, TheStartWarmsTheFirstFourAccountsOnly) {
  // Nothing listens: every warm-up that starts ends at its connect and
  // leaves its failure in the account's slot for the page's first request.
  const std::uint16_t port = closed_port();
  const std::string ids[] = {"a1", "a2", "a3", "a4", "a5"};
  for (const auto& id : ids) add_account(id, "127.0.0.1", port, id + "@example.org", "pw");
  SessionPool pool(credentials_, pool_limits());
  start_warm_up(io_.get_executor(), pool);
  drive();
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(pool.pool_slot(id)->warm_failure.has_value(), id != "a5");
  }
}

}  // namespace
}  // namespace tw::test
