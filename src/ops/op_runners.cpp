#include "ops/op_runners.hpp"

namespace tw {

SendRunner default_send_runner() {
  return [](const Draft&) -> boost::asio::awaitable<Result<void>> {
    co_return command_error_new(ErrorCode::unknown, "sending is not available");
  };
}

BulkRunner default_bulk_runner() {
  return [](const std::vector<MessageRef>&, const BulkAction&) -> boost::asio::awaitable<Result<void>> {
    co_return command_error_new(ErrorCode::unknown, "bulk actions are not available");
  };
}

}  // namespace tw
