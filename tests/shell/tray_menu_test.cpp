/*
 * Checks the images, texts and desktop calls behind the tray icon and the unread count. Images are
 * read back pixel by pixel, while behaviour is compared as the list of call strings that a
 * FakeDesktop collected. Texts depend on the LANGUAGE variable, so tests that compare them set it
 * through an EnvGuard first.
 */
#include <gtest/gtest.h>

#include "shell/fake_desktop.hpp"
#include "shell/tray_menu.hpp"
#include "store/store_fixture.hpp"

namespace tw {
namespace {

using testing::EnvGuard;
using testing::FakeDesktop;

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

Pixel pixel(const RgbaImage& image, int x, int y) {
  // Pixels lie row by row, four bytes each: (1, 7) in a 16 wide image starts at (7 * 16 + 1) * 4 =
  // 452. Nothing checks the bounds here, so callers assert the image's size first.
  const auto i = static_cast<std::size_t>((y * image.width + x) * 4);
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

TEST(UnreadOverlay, HasTheDiscAndRingValues) {
  const RgbaImage image = unread_overlay();
  ASSERT_EQ(image.width, 16);
  ASSERT_EQ(image.height, 16);
  ASSERT_EQ(image.pixels.size(), 1024u);
  const Pixel accent{224, 25, 90, 255};
  // The four middle pixels and one near the left edge share the full accent colour; one step
  // further left, at x = 1, the white ring begins.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{7, 7}, {7, 8}, {8, 7}, {8, 8}, {2, 7}}) {
    EXPECT_EQ(pixel(image, x, y), accent) << x << "," << y;
  }
  EXPECT_EQ(pixel(image, 1, 7), (Pixel{255, 255, 255, 250}));
  EXPECT_EQ(pixel(image, 3, 2), (Pixel{255, 255, 255, 100}));
  EXPECT_EQ(pixel(image, 0, 7).a, 0);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(pixel(image, x, 0).a, 0) << x;
}

TEST(UnreadBadge, TooltipAndOverlayFollowChangedCountsOnly) {
  EnvGuard language("LANGUAGE", "en_GB");
  FakeDesktop desktop;
  // The flags live outside the loop because they carry the last count from one step to the next; a
  // fresh object would make the repeated 5 look like a change.
  ShellFlags flags;
  struct Step {
    std::int64_t count;
    std::vector<std::string> calls;
  };
  // The comparison is on the raw count, not on the text: going from -3 to 0 repeats the same
  // tooltip but still makes both calls.
  const std::vector<Step> steps = {
      {-1, {}},  // the first report of the start value changes nothing
      {0, {"tooltip:Tarnwick Mail", "overlay:off 0"}},
      {5, {"tooltip:Tarnwick Mail \u2013 5 unread", "overlay:on 5"}},
      {5, {}},
      {1, {"tooltip:Tarnwick Mail \u2013 1 unread", "overlay:on 1"}},
      {-3, {"tooltip:Tarnwick Mail", "overlay:off -3"}},
      {0, {"tooltip:Tarnwick Mail", "overlay:off 0"}},
  };
  for (const Step& s : steps) {
    desktop.clear();
    set_unread_badge(desktop, flags, s.count);
    EXPECT_EQ(desktop.calls(), s.calls) << s.count;
  }
}

TEST(UnreadBadge, TooltipIsGermanOnAGermanDesktop) {
  EnvGuard language("LANGUAGE", "de_DE");
  EXPECT_EQ(unread_tooltip(3), "Tarnwick Mail \u2013 3 ungelesen");
  EXPECT_EQ(unread_tooltip(0), "Tarnwick Mail");
}

TEST(TrayMenu, ComposeShowsTheWindowFirstThenAsksThePage) {
  struct Case {
    const char* id;
    std::vector<std::string> calls;
  };
  // An unknown or empty id must leave the desktop untouched.
  const std::vector<Case> cases = {
      {"open", {"show"}},
      {"compose", {"show", R"(emit:mail-event {"type":"command","command":"compose"})"}},
      {"quit", {"exit:0"}},
      {"other", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    on_tray_menu_event(desktop, c.id);
    EXPECT_EQ(desktop.calls(), c.calls) << c.id;
  }
}

TEST(TrayIcon, IsTheMarkOnTransparentCorners) {
  const RgbaImage icon = tray_icon_image();
  ASSERT_EQ(icon.width, 64);
  // With a width of 64 and four bytes a pixel, this size also fixes the height at 64.
  ASSERT_EQ(icon.pixels.size(), 64u * 64u * 4u);
  EXPECT_EQ(pixel(icon, 0, 0).a, 0);
  EXPECT_EQ(pixel(icon, 63, 63).a, 0);
  EXPECT_EQ(pixel(icon, 32, 3).a, 255);
}

}  // namespace
}  // namespace tw
