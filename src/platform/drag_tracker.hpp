#pragma once
// The phases of files dragged over a window, from the toolkit's drag
// signals: "enter" once per drag, then exactly one of "drop" or "leave".
// GTK reports a leave right before every drop, so a leave is only final once
// the drop had its chance to start (settle() runs after the signals of one
// event have been handled).

#include <optional>

#include "platform/app.hpp"

namespace tw {

class DragTracker {
 public:
  // The pointer moved over the window with files: enter on the first.
  std::optional<DropPhase> motion();
  // The drag left, or is about to drop.
  void leave();
  // After the leave's event: leave, unless a drop started meanwhile.
  std::optional<DropPhase> settle();
  void drop_started();
  // The dropped data arrived: drop, once per started drop.
  std::optional<DropPhase> drop_finished();

 private:
  bool dragging_ = false;
  bool left_ = false;
  bool dropping_ = false;
};

}  // namespace tw
