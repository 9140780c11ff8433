#pragma once
// The largest message the program builds, to send it or to keep it on the
// server as a draft. Common mail services take 20 to 50 MB; twice the
// largest of them is still a message a mail server might take, while the
// message, its attachments as read and its send record stay well within
// memory and within the record's cap (store/read_limits.hpp).

#include <cstdint>

namespace tw {

inline constexpr std::uint64_t MESSAGE_SIZE_LIMIT = std::uint64_t{64} << 20;

}  // namespace tw
