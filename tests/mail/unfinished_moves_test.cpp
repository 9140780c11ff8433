#include "mail/unfinished_moves.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "scratch_data.hpp"
#include "store/store_fixture.hpp"

namespace tw {
namespace {

template <typename T>
T run(boost::asio::awaitable<T> call) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(call), boost::asio::use_future);
  io.run();
  return result.get();
}

std::vector<std::vector<std::uint32_t>> recorded_uids(std::string account_id) {
  UnfinishedMoves moves(std::move(account_id));
  moves.load();
  std::vector<std::vector<std::uint32_t>> uids;
  for (const auto& move : moves.list()) uids.push_back(move.uids);
  return uids;
}

// The record of a move cut by the end of the last run must outlive a start
// at which it could not be read: a new move written over it would leave the
// cut move's copies beside their originals for good.
TEST(UnfinishedMoves, ARecordThatCouldNotBeReadIsNotReplacedByANewMove) {
  test::ScratchData data;
  {
    UnfinishedMoves earlier("acc");
    earlier.load();
    ASSERT_FALSE(run(earlier.add(UnfinishedMove{"INBOX", 7, {1, 2}, "Archive", 9, 20, true, 0})));
  }

  UnfinishedMoves moves("acc");
  {
    testing::OpenFileLimit limit;
    moves.load();
  }
  EXPECT_TRUE(moves.waiting());
  const UnfinishedMove next{"INBOX", 7, {5}, "Trash", 3, 10, false, 0};
  EXPECT_EQ(run(moves.add(next)), command_error_new(ErrorCode::storage, "Too many open files (os error 24)"));
  EXPECT_EQ(recorded_uids("acc"), (std::vector<std::vector<std::uint32_t>>{{1, 2}}));

  // Read at the next use, the record is kept and grows.
  moves.load();
  ASSERT_EQ(moves.list().size(), 1u);
  EXPECT_FALSE(run(moves.add(next)));
  EXPECT_EQ(recorded_uids("acc"), (std::vector<std::vector<std::uint32_t>>{{1, 2}, {5}}));
}

}  // namespace
}  // namespace tw
