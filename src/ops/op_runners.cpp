#include "ops/op_runners.hpp"

#include "ops/bulk_actions.hpp"

namespace tw {

SendRunner default_send_runner() {
  return [](const Draft&) -> boost::asio::awaitable<Result<void>> {
    co_return command_error_new(ErrorCode::unknown, "sending is not available");
  };
}

BulkRunner default_bulk_runner() {
  return [](const std::vector<MessageRef>& messages, const BulkAction& action) {
    return apply_bulk_action(messages, action);
  };
}

}  // namespace tw
