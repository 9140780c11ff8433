/*
 * Adapts the send and bulk operations to the runner signatures of the commit settings; sends use
 * the shared session pool, and bulk actions take it by default argument.
 */
#include "ops/op_runners.hpp"

#include "ops/bulk_actions.hpp"
#include "smtp/send_draft.hpp"

namespace tw {

SendRunner default_send_runner() {
  return [](const Draft& draft, SendAccepted accepted) {
    return send_draft_operation(draft, session_pool(), std::move(accepted));
  };
}

BulkRunner default_bulk_runner() {
  return [](const std::vector<MessageRef>& messages, const BulkAction& action) {
    return apply_bulk_action(messages, action);
  };
}

}  // namespace tw
