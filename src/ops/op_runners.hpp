#pragma once
// What a commit runs unless the settings name other runners: the send
// operation for a send, apply_bulk_action for a bulk action.

#include "ops/deferred_commit.hpp"

namespace tw {

SendRunner default_send_runner();
BulkRunner default_bulk_runner();

}  // namespace tw
