/*
 * Runs a Tray against a fake status notifier watcher and checks both directions of traffic. Where
 * a watcher is wanted, its ServiceThread and the FakeWatcher come up before Tray::create, because
 * creation fails with an error when no watcher is present. Registration, tooltip, overlay and menu
 * are read back through the watcher. Activations and menu clicks return through the callbacks into
 * two locals of each test, and the tests pump the main context until they arrive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/dbus/bus_fixture.hpp"
#include "platform/tray.hpp"

namespace tw {
namespace {

using testing::call_pumping;
using testing::pump_until;
using testing::FakeWatcher;
using testing::ServiceThread;

// A 16 by 16 square of one opaque colour. Its four channel values all differ, so a wrong byte
// order shows up when the overlay is read back.
RgbaImage disc() {
  RgbaImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 224;
    image.pixels[i + 1] = 25;
    image.pixels[i + 2] = 90;
    image.pixels[i + 3] = 255;
  }
  return image;
}

// Both callbacks capture the caller's locals by reference, so those must outlive the tray. The
// tests declare them before it for that reason.
TrayOptions options(std::atomic<int>& activations, std::vector<std::string>& chosen) {
  TrayOptions o;
  o.id = "main";
  o.title = "Tarnwick Mail";
  o.tooltip = "Tarnwick Mail";
  o.icon = RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)};
  o.menu = {{"open", "Open"}, {"", ""}, {"quit", "Quit"}};
  o.on_activate = [&activations] { ++activations; };
  o.on_menu = [&chosen](const std::string& id) { chosen.push_back(id); };
  return o;
}

TEST(Tray, RegistersAndItsTooltipAndOverlayFollowTheBadge) {
  ServiceThread service;
  FakeWatcher watcher(service);
  std::atomic<int> activations{0};
  std::vector<std::string> chosen;
  auto tray = Tray::create(options(activations, chosen));
  ASSERT_TRUE(tray) << format_command_error(tray.error());
  ASSERT_EQ(watcher.items().size(), 1u);

  EXPECT_EQ(watcher.tooltip(), "Tarnwick Mail");
  EXPECT_TRUE(watcher.overlay().empty());

  (*tray)->set_tooltip("Tarnwick Mail \u2013 3 unread");
  (*tray)->set_overlay(disc());
  EXPECT_EQ(watcher.tooltip(), "Tarnwick Mail \u2013 3 unread");
  // Width, height, then the byte count, 16 * 16 * 4 = 1024, and one pixel with its alpha moved to
  // the front: 224, 25, 90, 255 becomes 255, 224, 25, 90.
  EXPECT_EQ(watcher.overlay(), (std::vector<int>{16, 16, 1024, 255, 224, 25, 90}));

  (*tray)->set_tooltip("Tarnwick Mail");
  (*tray)->set_overlay(std::nullopt);
  EXPECT_EQ(watcher.tooltip(), "Tarnwick Mail");
  EXPECT_TRUE(watcher.overlay().empty());

  GVariant* menu = watcher.property("Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);
}

TEST(Tray, RegistersOnceAndAgainWithAWatcherThatStartsLater) {
  std::atomic<int> activations{0};
  std::vector<std::string> chosen;
  auto first = std::make_unique<ServiceThread>();
  auto watcher = std::make_unique<FakeWatcher>(*first);
  auto tray = Tray::create(options(activations, chosen));
  ASSERT_TRUE(tray);
  // The watch on the watcher's name reports the running watcher as soon as
  // the main context runs.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(watcher->items().size(), 1u);

  // A panel that restarts brings a watcher with a new bus name.
  watcher.reset();
  // The watcher was built on this thread object, so it is destroyed first.
  first.reset();
  ServiceThread second;
  FakeWatcher restarted(second);
  EXPECT_TRUE(pump_until([&] { return !restarted.items().empty(); }));
  // The predicate stays false, so the pump uses its whole 300 ms and a duplicate registration has
  // time to appear before the count is checked.
  pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(restarted.items().size(), 1u);
}

TEST(Tray, ActivateShowsTheWindow) {
  ServiceThread service;
  FakeWatcher watcher(service);
  std::atomic<int> activations{0};
  std::vector<std::string> chosen;
  auto tray = Tray::create(options(activations, chosen));
  ASSERT_TRUE(tray);
  watcher.activate();
  EXPECT_TRUE(pump_until([&] { return activations.load() == 1; }));
}

TEST(Tray, NoWatcherMeansNoTray) {
  std::atomic<int> activations{0};
  std::vector<std::string> chosen;
  auto tray = Tray::create(options(activations, chosen));
  ASSERT_FALSE(tray);
  EXPECT_NE(format_command_error(tray.error()).find("no status notifier watcher"), std::string::npos);
}

TEST(Tray, MenuItemsReachTheHandlerByTheirIds) {
  ServiceThread service;
  FakeWatcher watcher(service);
  std::atomic<int> activations{0};
  std::vector<std::string> chosen;
  auto tray = Tray::create(options(activations, chosen));
  ASSERT_TRUE(tray);
  // The layout lists open, a separator and quit; clicking an entry sends its
  // numeric id back.
  // The menu is exported once the library has its own bus connection.
  std::vector<std::pair<gint32, std::string>> menu;
  // The predicate stores each layout it reads, so after success menu holds the first one that had
  // entries.
  ASSERT_TRUE(pump_until([&] {
    menu = watcher.menu();
    return !menu.empty();
  }));
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].second, "Open");
  EXPECT_EQ(menu[1].second, "");
  EXPECT_EQ(menu[2].second, "Quit");
  // The click uses the numeric id from the layout just read; the handler must get back the string
  // id given in the options.
  watcher.click(menu[2].first);
  EXPECT_TRUE(pump_until([&] { return chosen.size() == 1; }));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

}  // namespace
}  // namespace tw
