/*
 * Arms on a changed position, disarms on input.
 */
#include "platform/tooltip_gate.hpp"

namespace tw {

void TooltipGate::motion(double x, double y) {
  // placed_ lets a first report at (0, 0) count.
  if (placed_ && x == x_ && y == y_) return;
  placed_ = true;
  x_ = x;
  y_ = y;
  armed_ = true;
}

void TooltipGate::input() { armed_ = false; }

}  // namespace tw
