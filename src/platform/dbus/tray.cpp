/*
 * Puts an icon with a menu in the desktop's tray over the session bus. create exports the item and
 * its menu, registers the item with the watcher and then follows watcher restarts. From there the
 * host reads state through get_property, and clicks arrive in method_call and on_item_activated.
 * The setters store a new value and emit a signal that tells the host to read again. The callbacks
 * hold a raw pointer to Impl, so their registrations have to end before it does.
 */
#include "platform/tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace tw {
namespace {

// Registration passes the watcher only a bus name, so the item has to sit at this conventional
// path for a host to find it.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";

constexpr const char* ITEM_XML = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The item's pixmaps are ARGB32 in network byte order.
GVariant* pixmaps(const std::optional<RgbaImage>& image) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // The byte count must be exactly width times height times 4, so a 2 by 2 image needs 16 bytes.
  // An absent, empty or mismatched image yields an empty list of the same type, which is still a
  // valid property value.
  if (image && image->width > 0 && image->height > 0 &&
      image->pixels.size() == static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4) {
    std::vector<std::uint8_t> argb(image->pixels.size());
    // RGBA becomes ARGB by moving alpha to the front: bytes 10, 20, 30, 255 turn into 255, 10, 20,
    // 30. Written byte by byte, the order doesn't depend on the machine's endianness.
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
      argb[i] = image->pixels[i + 3];
      argb[i + 1] = image->pixels[i];
      argb[i + 2] = image->pixels[i + 1];
      argb[i + 3] = image->pixels[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", image->width, image->height, bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

// Kept on the heap because callbacks hold its address, which stays the same when the unique_ptr
// moves into Tray. options is filled once in create and read without the lock; tooltip and overlay
// need the mutex.
struct Tray::Impl {
  TrayOptions options;
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  guint watcher_watch = 0;
  // The watcher the item is registered with, by its unique bus name.
  std::string watcher_owner;
  DbusmenuServer* menu = nullptr;

  std::mutex mutex;  // tooltip and overlay change on worker threads
  std::string tooltip;
  std::optional<RgbaImage> overlay;

  // Also runs when create fails halfway, so each step checks whether its part was made. The watch
  // and the object registration carry a pointer to this Impl and go first; the bus goes last
  // because unregistering needs it.
  ~Impl() {
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    if (menu != nullptr) g_object_unref(menu);
    if (bus != nullptr) g_object_unref(bus);
  }

  // Fits only signals without arguments: NewStatus carries a string and would need parameters.
  // With no destination given, the signal is broadcast.
  void emit(const char* signal) {
    g_dbus_connection_emit_signal(bus, nullptr, ITEM_PATH, ITEM_INTERFACE, signal, nullptr, nullptr);
  }

  // Blocks for up to 5 seconds on the watcher's answer. The no-auto-start flag makes the call fail
  // when no watcher runs, instead of having the bus launch one.
  Result<void> register_with_watcher() {
    GError* error = nullptr;
    const char* name = g_dbus_connection_get_unique_name(bus);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        "RegisterStatusNotifierItem", g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
        nullptr, &error);
    if (reply == nullptr) {
      std::string text = error->message;
      g_error_free(error);
      return command_error_new(ErrorCode::unknown, "no status notifier watcher: " + text);
    }
    g_variant_unref(reply);
    return {};
  }

  // Gives an empty string when the name has no owner or the call fails, which on_watcher_appeared
  // then treats as different from any real owner.
  std::string current_watcher_owner() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (reply == nullptr) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    // owner points into the reply, so it is copied before the reply is released.
    std::string out = owner;
    g_variant_unref(reply);
    return out;
  }
};

namespace {

// Picks the value by property name. Names without a branch get the string at the end, so a
// property of another type added to ITEM_XML needs its own branch.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                       GError**, gpointer data) {
  auto& impl = *static_cast<Tray::Impl*>(data);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(impl.options.id.c_str());
  if (name == "Title") return g_variant_new_string(impl.options.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(impl.options.icon);
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
  if (name == "AttentionIconPixmap") return pixmaps(std::nullopt);
  if (name == "OverlayIconPixmap") {
    std::lock_guard lock(impl.mutex);
    return pixmaps(impl.overlay);
  }
  if (name == "ToolTip") {
    std::lock_guard lock(impl.mutex);
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), impl.tooltip.c_str(), "");
  }
  return g_variant_new_string("");  // the icon, overlay and attention names
}

// Runs on_activate before replying, so the host's call waits for the callback. The ignored methods
// are answered too, or the host would wait until its timeout.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto& impl = *static_cast<Tray::Impl*>(data);
  if (g_strcmp0(method, "Activate") == 0 && impl.options.on_activate) impl.options.on_activate();
  // The menu opens from the host through the exported menu; a secondary
  // click, a scroll or a context-menu request does nothing here.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto& impl = *static_cast<Tray::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tw-id"));
  if (id != nullptr && impl.options.on_menu) impl.options.on_menu(id);
}

// A watcher that starts after us (a desktop restarting its panel) learns
// about the item again. The watch also reports the watcher the item was just
// registered with, which must not list the item a second time.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto& impl = *static_cast<Tray::Impl*>(data);
  // With watcher_owner at :1.5, a report of :1.5 is skipped, while :1.9 after a restart registers
  // the item again.
  if (owner == nullptr || impl.watcher_owner == owner) return;
  impl.watcher_owner = owner;
  (void)impl.register_with_watcher();
}

}  // namespace

// The object and the menu are exported before the watcher hears of the item, since a host may read
// them at once. On failure Impl's destructor undoes the steps already taken. A missing watcher is
// a failure too, so the watch set up at the end only covers later changes.
Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->tooltip = impl->options.tooltip;

  GError* error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (impl->bus == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return command_error_new(ErrorCode::unknown, "no session bus: " + text);
  }

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
  static const GDBusInterfaceVTable VTABLE{method_call, get_property, nullptr, {}};
  impl->registration = g_dbus_connection_register_object(impl->bus, ITEM_PATH, node->interfaces[0], &VTABLE,
                                                         impl.get(), nullptr, &error);
  g_dbus_node_info_unref(node);
  if (impl->registration == 0) {
    std::string text = error->message;
    g_error_free(error);
    return command_error_new(ErrorCode::unknown, "cannot export the tray item: " + text);
  }

  impl->menu = dbusmenu_server_new(MENU_PATH);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const TrayMenuItem& entry : impl->options.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    // An entry without an id becomes a separator: it gets no label and no handler, so on_menu is
    // never called for it.
    if (entry.id.empty()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      // The item owns this copy of the id and frees it with itself; on_item_activated reads it
      // back under the same key.
      g_object_set_data_full(G_OBJECT(item), "tw-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), impl.get());
    }
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  dbusmenu_server_set_root(impl->menu, root);
  g_object_unref(root);

  if (auto registered = impl->register_with_watcher(); !registered) return registered.error();
  // Has to be known before the watch starts, or its first report would look like a new watcher.
  impl->watcher_owner = impl->current_watcher_owner();
  impl->watcher_watch = g_bus_watch_name_on_connection(impl->bus, "org.kde.StatusNotifierWatcher",
                                                       G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared, nullptr,
                                                       impl.get(), nullptr);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

// Stores the text before signalling, so a host that reads the property on NewToolTip gets the new
// one. The lock, which get_property also takes, isn't held during the bus call.
void Tray::set_tooltip(std::string text) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tooltip = std::move(text);
  }
  impl_->emit("NewToolTip");
}

void Tray::set_overlay(std::optional<RgbaImage> overlay) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->overlay = std::move(overlay);
  }
  impl_->emit("NewOverlayIcon");
}

void send_launcher_count(const std::string& desktop_entry, std::int64_t count) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  const std::string uri = "application://" + desktop_entry;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // A count of 3 is sent as 3 and shown; 0 or -2 is sent as 0 and hidden.
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count > 0 ? count : 0));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  g_dbus_connection_emit_signal(bus, nullptr, "/com/tarnwick/mail/launcher", "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
  g_object_unref(bus);
}

}  // namespace tw
