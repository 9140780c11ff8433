#pragma once
// Time stamps of stored records: signed milliseconds since the Unix epoch.

#include <cstdint>
#include <functional>

namespace tw {

// The current UTC time in Unix milliseconds, sub-millisecond part truncated.
std::int64_t unix_millis_now();

// Where a component takes the time from, so tests can set it.
using UnixMillisClock = std::function<std::int64_t()>;

}  // namespace tw
