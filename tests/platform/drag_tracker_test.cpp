/*
 * Replays scripted sequences of toolkit signals through a DragTracker and checks that each drag is
 * told as one enter followed by a single drop or leave, whatever order the closing signals come
 * in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/drag_tracker.hpp"

namespace tw {
namespace {

// Feeds a script of toolkit signals ("motion", "leave", "idle", "drop",
// "data") and returns the phases told, in order.
std::vector<std::string> run(const std::vector<std::string>& signals) {
  DragTracker tracker;
  std::vector<std::string> told;
  // An empty phase means the signal changed nothing worth telling, so it leaves no entry.
  const auto tell = [&](std::optional<DropPhase> phase) {
    if (!phase) return;
    told.push_back(*phase == DropPhase::enter ? "enter" : *phase == DropPhase::drop ? "drop" : "leave");
  };
  for (const std::string& s : signals) {
    if (s == "motion") tell(tracker.motion());
    // A leave tells nothing yet, because a drop may still follow it. With "motion, leave, idle"
    // the idle tells the leave; with "motion, leave, drop, idle, data" the idle stays silent and
    // the data tells the drop.
    if (s == "leave") tracker.leave();
    if (s == "idle") tell(tracker.settle());
    if (s == "drop") tracker.drop_started();
    if (s == "data") tell(tracker.drop_finished());
  }
  return told;
}

TEST(DragTracker, EnterOnceThenExactlyOneOfDropOrLeave) {
  struct Case {
    const char* name;
    std::vector<std::string> signals;
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {"across and away", {"motion", "motion", "motion", "leave", "idle"}, {"enter", "leave"}},
      {"dropped (GTK leaves first)", {"motion", "motion", "leave", "drop", "idle", "data"}, {"enter", "drop"}},
      {"data before the idle", {"motion", "leave", "drop", "data", "idle"}, {"enter", "drop"}},
      {"out and back in before the idle", {"motion", "leave", "motion", "idle"}, {"enter"}},
      {"two drags", {"motion", "leave", "idle", "motion", "leave", "drop", "data", "idle"},
       {"enter", "leave", "enter", "drop"}},
      {"stray leave and data", {"leave", "idle", "data"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.signals), c.told) << c.name;
}

}  // namespace
}  // namespace tw
