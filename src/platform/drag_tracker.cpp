/*
 * Three flags turn drag signals into phases: motion opens a drag, leave only marks it, and settle
 * or drop_finished closes it.
 */
#include "platform/drag_tracker.hpp"

namespace tw {

std::optional<DropPhase> DragTracker::motion() {
  // Coming back before settle runs cancels the pending leave, so the drag goes on without a second
  // enter.
  left_ = false;
  if (dragging_) return std::nullopt;
  dragging_ = true;
  dropping_ = false;
  return DropPhase::enter;
}

void DragTracker::leave() {
  if (dragging_) left_ = true;
}

std::optional<DropPhase> DragTracker::settle() {
  if (!dragging_ || !left_ || dropping_) return std::nullopt;
  dragging_ = false;
  left_ = false;
  return DropPhase::leave;
}

void DragTracker::drop_started() {
  if (dragging_) dropping_ = true;
}

std::optional<DropPhase> DragTracker::drop_finished() {
  if (!dropping_) return std::nullopt;
  dragging_ = false;
  dropping_ = false;
  left_ = false;
  return DropPhase::drop;
}

}  // namespace tw
