#pragma once
// A time limit around one awaited operation. The operation races a timer on
// the caller's executor; the loser is cancelled and awaited, so nothing of it
// runs on after the limit.
//
// The race is a parallel group: await it only in a coroutine that runs on a
// strand (see async/runtime.hpp), or on a context that one thread runs.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "async/clock.hpp"

namespace tw {

// The operation's value, or nothing when `limit` ran out first.
template <typename T>
boost::asio::awaitable<std::optional<T>> with_deadline(Clock::duration limit, boost::asio::awaitable<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  Timer timer(co_await boost::asio::this_coro::executor, limit);
  auto race = std::move(op) || timer.async_wait(boost::asio::use_awaitable);
  auto outcome = co_await std::move(race);
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  co_return std::nullopt;
}

// True when the operation finished within `limit`.
inline boost::asio::awaitable<bool> with_deadline(Clock::duration limit, boost::asio::awaitable<void> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  Timer timer(co_await boost::asio::this_coro::executor, limit);
  auto race = std::move(op) || timer.async_wait(boost::asio::use_awaitable);
  auto outcome = co_await std::move(race);
  co_return outcome.index() == 0;
}

}  // namespace tw
