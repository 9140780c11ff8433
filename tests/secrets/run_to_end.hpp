#pragma once
// Drives one credential coroutine to its end on a private io_context, so a
// test can call the asynchronous store like a plain function.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <utility>

#include "records/error.hpp"

namespace tw {

template <typename T>
Result<T> run_to_end(boost::asio::awaitable<Result<T>> call) {
  boost::asio::io_context io;
  std::optional<Result<T>> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(call)); },
      boost::asio::detached);
  io.run();
  return std::move(*result);
}

}  // namespace tw
