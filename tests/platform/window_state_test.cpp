/*
 * Checks three helpers on plain values: window states written as JSON by label and read back, the
 * test whether a saved position still touches a monitor, and the local paths taken from a URI
 * list. Input that cannot be used gives an empty or shorter result.
 */
#include <gtest/gtest.h>

#include "platform/uri_list.hpp"
#include "platform/window_state.hpp"

namespace tw {
namespace {

TEST(WindowState, RoundTripsByLabelAndIgnoresBrokenFiles) {
  WindowStates states;
  states["main"] = WindowState{1400, 900, -20, 35, 10, 12, true, false, true, false};
  const std::string text = serialize_window_states(states);
  EXPECT_EQ(text,
            R"({"main":{"width":1400,"height":900,"x":-20,"y":35,"prev_x":10,"prev_y":12,"maximized":true,)"
            R"("visible":false,"decorated":true,"fullscreen":false}})");
  EXPECT_EQ(parse_window_states(text), states);
  // One unusable entry, such as a width without a height or a negative width, leaves the whole
  // result empty.
  for (const char* broken : {"", "{", "[]", R"({"main":{"width":1}})", R"({"main":{"width":-1,"height":1}})"}) {
    EXPECT_TRUE(parse_window_states(broken).empty()) << broken;
  }
}

TEST(WindowState, PositionRestoredOnlyWithACornerOnAMonitor) {
  const std::vector<MonitorRect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* name;
    WindowState state;
    bool restored;
  };
  const auto at = [](std::int64_t x, std::int64_t y, std::uint32_t w = 800, std::uint32_t h = 600) {
    WindowState s;
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    return s;
  };
  // Right and bottom monitor edges are exclusive. An 800 by 600 window at (-799, -599) has its
  // last pixel at (0, 0), which counts; at (-800, -600) that pixel is (-1, -1). Likewise y 1024 is
  // the first row below the second monitor.
  const std::vector<Case> cases = {
      {"inside the first", at(100, 100), true},
      {"only the bottom-right corner on", at(-799, -599), true},
      {"just off the top-left", at(-800, -600), false},
      {"on the second monitor", at(2500, 500), true},
      {"below the second monitor", at(2500, 1024), false},
      {"right of everything", at(3200, 0), false},
      {"straddling both", at(1800, 100), true},
      {"empty size", at(100, 100, 0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(corner_on_monitor(c.state, two), c.restored) << c.name;
  EXPECT_FALSE(corner_on_monitor(at(0, 0), {})) << "no monitor";
}

TEST(UriList, GivesTheLocalPathsOfFileUris) {
  // Left out of the result are comments, other hosts and schemes, a cut-off escape (%2) and an
  // encoded NUL. Lines may end in CRLF or LF, and the last one needs no line end.
  const std::string list =
      "# dropped\r\n"
      "file:///home/u/a%20b.txt\r\n"
      "file://localhost/home/u/folder\r\n"
      "file://otherhost/x\r\n"
      "https://example.com/y\r\n"
      "FILE:///home/u/%C3%A4.pdf\n"
      "file:///bad%2\n"
      "file:///nul%00x\n"
      "\n"
      "file:///last";
  EXPECT_EQ(paths_from_uri_list(list),
            (std::vector<std::string>{"/home/u/a b.txt", "/home/u/folder", "/home/u/\xC3\xA4.pdf", "/last"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace tw
