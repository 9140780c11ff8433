#pragma once

#include <boost/asio/awaitable.hpp>

namespace tw::driver {

// The program's quit order: commit pending operations, stop the watchers,
// then log the pooled sessions out within 5 seconds.
boost::asio::awaitable<void> quit_sequence();

}  // namespace tw::driver
