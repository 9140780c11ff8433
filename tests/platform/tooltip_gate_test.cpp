/*
 * Replays short pointer scripts against a fresh TooltipGate and checks whether a tooltip may show
 * at the end. With no pointer report the answer is no, and after a press or a leave it stays no
 * until the pointer reports a different place.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/tooltip_gate.hpp"

namespace tw {
namespace {

// Feeds a script of pointer moves ("at x y"), presses ("press") and leaves
// ("leave"); returns whether a tooltip may show afterwards.
bool allows_after(const std::vector<std::string>& script) {
  TooltipGate gate;
  for (const std::string& step : script) {
    double x = 0;
    double y = 0;
    if (std::sscanf(step.c_str(), "at %lf %lf", &x, &y) == 2) {
      gate.motion(x, y);
    } else {
      // Presses and leaves both land here, since neither matches the two numbers sscanf looks for,
      // and the gate gets the same call for either. A mistyped step in a script would act as a
      // press too.
      gate.input();
    }
  }
  return gate.allows();
}

TEST(TooltipGate, ShowsOnlyAfterTheRealPointerMovedSinceTheLastPress) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    bool allows;
  };
  const std::vector<Case> cases = {
      {"pointer never moved (input from automation)", {}, false},
      {"hover", {"at 10 10", "at 12 11"}, true},
      {"click opens a dialog under the resting pointer", {"at 10 10", "press"}, false},
      {"shortcut key while hovering", {"at 10 10", "at 11 10", "press"}, false},
      {"the click's own report at the same place", {"at 10 10", "press", "at 10 10"}, false},
      {"moved after the click", {"at 10 10", "press", "at 11 10"}, true},
      {"left the view", {"at 10 10", "leave"}, false},
      {"back in at another place", {"at 10 10", "leave", "at 30 40"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(allows_after(c.script), c.allows) << c.name;
}

}  // namespace
}  // namespace tw
