#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/dbus/bus_fixture.hpp"
#include "platform/tray.hpp"

namespace tw {
namespace {

using testing::call_pumping;
using testing::pump_until;
using testing::ServiceThread;

// Records the items that register, as a desktop's panel would.
class FakeWatcher {
 public:
  explicit FakeWatcher(ServiceThread& service) : service_(service) {
    service_.run([this] {
      static const char* XML = R"(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)";
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
      static const GDBusInterfaceVTable VTABLE{
          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* args,
             GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeWatcher*>(data);
            const gchar* item = nullptr;
            g_variant_get(args, "(&s)", &item);
            {
              std::lock_guard lock(self->mutex_);
              self->items_.emplace_back(item);
              self->sender_ = sender;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(service_.bus(), "/StatusNotifierWatcher", node->interfaces[0], &VTABLE,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
    });
    service_.own("org.kde.StatusNotifierWatcher");
  }

  std::vector<std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

  // Reads a property of the registered item.
  GVariant* property(const char* name) {
    const std::string item = items().at(0);
    GVariant* reply = call_pumping(service_.bus(), item.c_str(), "/StatusNotifierItem",
                                   "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string tooltip() {
    GVariant* value = property("ToolTip");
    if (value == nullptr) return "<none>";
    const gchar* title = nullptr;
    g_variant_get_child(value, 2, "&s", &title);
    std::string out = title;
    g_variant_unref(value);
    return out;
  }

  // Width, height and the first ARGB pixel bytes of the overlay, or nothing.
  std::vector<int> overlay() {
    GVariant* value = property("OverlayIconPixmap");
    std::vector<int> out;
    if (value == nullptr) return out;
    if (g_variant_n_children(value) > 0) {
      GVariant* first = g_variant_get_child_value(value, 0);
      gint32 w = 0, h = 0;
      GVariant* bytes = nullptr;
      g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
      gsize n = 0;
      const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
      out = {w, h, static_cast<int>(n)};
      // The centre pixel (7, 7) as A, R, G, B.
      const std::size_t centre = (7 * 16 + 7) * 4;
      for (std::size_t i = 0; i < 4 && centre + i < n; ++i) out.push_back(data[centre + i]);
      g_variant_unref(bytes);
      g_variant_unref(first);
    }
    g_variant_unref(value);
    return out;
  }

  void activate() {
    const std::string item = items().at(0);
    GVariant* reply = call_pumping(service_.bus(), item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   "Activate", g_variant_new("(ii)", 10, 10));
    if (reply != nullptr) g_variant_unref(reply);
  }

 private:
  ServiceThread& service_;
  std::mutex mutex_;
  std::vector<std::string> items_;
  std::string sender_;
};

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
  const std::string item = watcher.items().at(0);
  // The layout lists open, a separator and quit; clicking an entry sends its
  // numeric id back.
  GVariant* layout = call_pumping(service.bus(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(iias)", 0, -1, nullptr));
  ASSERT_NE(layout, nullptr);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 3u);
  std::vector<gint32> ids;
  for (gsize i = 0; i < 3; ++i) {
    GVariant* child = g_variant_get_child_value(children, i);
    GVariant* inner = g_variant_get_variant(child);
    gint32 id = 0;
    g_variant_get_child(inner, 0, "i", &id);
    ids.push_back(id);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  GVariant* reply = call_pumping(service.bus(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", ids[2], "clicked", g_variant_new_int32(0), 0u));
  if (reply != nullptr) g_variant_unref(reply);
  EXPECT_TRUE(pump_until([&] { return chosen.size() == 1; }));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

}  // namespace
}  // namespace tw
