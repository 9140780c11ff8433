/*
 * Lets a test play the desktop's side of the bus. ServiceThread holds a main loop and a private
 * connection, and run() carries work onto it; a fake registers its object there before claiming
 * its name, so a caller that sees the name finds the object. Requests towards the code under test
 * go through call_pumping, which keeps the default context turning until the answer comes. What
 * the handlers record is shared between two threads and guarded by a mutex.
 */
#pragma once
// Small D-Bus services for the tests, run on a thread of their own with a
// connection of their own, so the code under test (on the test's main
// context) can call them synchronously. The test pumps its main context
// while it waits for anything the code under test must answer.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tw::testing {

// Runs the default main context until `done` holds or `limit` passed.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the clock, so one that already holds succeeds without an
  // iteration.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Non-blocking, because a blocking iteration could wait past the limit when no event arrives;
    // the sleep keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ServiceThread {
 public:
  ServiceThread() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      context_ = g_main_context_new();
      // Objects registered from this thread get their calls dispatched in this context. Without
      // the push they would go to the default context, which the test's own thread runs.
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      // A private connection, not the shared one g_bus_get_sync would return. The message bus flag
      // makes it register with the bus and receive a unique name, which it needs before it can own
      // others.
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
      // The constructor waits for this, so the context, loop and connection are set up before a
      // caller can use them. ready is a local of the constructor and must not be touched
      // afterwards.
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }
  ~ServiceThread() {
    // The loop is quit from its own thread and then joined; connection, loop and context are
    // released only when that thread no longer uses them.
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    if (bus_ != nullptr) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  GDBusConnection* bus() const { return bus_; }

  // Runs fn on the service thread and waits for it.
  void run(std::function<void()> fn) {
    std::promise<void> done;
    auto finished = done.get_future();
    struct Job {
      std::function<void()> fn;
      std::promise<void>* done;
    };
    // The C callback cannot capture, so fn and the promise's address travel in a heap Job, which
    // the callback deletes. G_SOURCE_REMOVE makes it run once.
    auto* job = new Job{std::move(fn), &done};
    g_main_context_invoke(context_,
                          [](gpointer p) -> gboolean {
                            auto* j = static_cast<Job*>(p);
                            j->fn();
                            j->done->set_value();
                            delete j;
                            return G_SOURCE_REMOVE;
                          },
                          job);
    finished.wait();
  }

  // Owns `name` on the service connection.
  void own(const char* name) {
    run([this, name] {
      GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", name, 4u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // ASSERT returns from this lambda only: the failure is recorded and the test goes on.
      ASSERT_NE(reply, nullptr);
      g_variant_unref(reply);
    });
  }

 private:
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

// A call from the test's side that lets the main context run meanwhile.
inline GVariant* call_pumping(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                              const char* method, GVariant* args) {
  struct Out {
    GVariant* reply = nullptr;
    bool done = false;
  } out;
  // The result is delivered in the default context, so the pump below both lets the code under
  // test answer and completes this call. The caller owns the reply; a failed call gives null.
  g_dbus_connection_call(
      bus, name, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        o->done = true;
      },
      &out);
  pump_until([&] { return out.done; }, std::chrono::seconds(30));
  return out.reply;
}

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
            // The string is borrowed from args, so it is copied into items_ rather than kept as a
            // pointer.
            g_variant_get(args, "(&s)", &item);
            {
              std::lock_guard lock(self->mutex_);
              self->items_.emplace_back(item);
              self->sender_ = sender;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr, nullptr, {}};
      // Registered from inside run(), so that the handler is called on the service thread.
      g_dbus_connection_register_object(service_.bus(), "/StatusNotifierWatcher", node->interfaces[0], &VTABLE,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
    });
    service_.own("org.kde.StatusNotifierWatcher");
  }

  std::vector<std::string> items() {
    // A copy is handed out under the lock, as the service thread may be appending.
    std::lock_guard lock(mutex_);
    return items_;
  }

  // Reads a property of the registered item.
  GVariant* property(const char* name) {
    // at() throws while nothing has registered, so a test must first wait until items() is
    // non-empty.
    const std::string item = items().at(0);
    GVariant* reply = call_pumping(service_.bus(), item.c_str(), "/StatusNotifierItem",
                                   "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // Unwraps the variant and takes a reference of its own, which the caller must release.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string tooltip() {
    GVariant* value = property("ToolTip");
    if (value == nullptr) return "<none>";
    const gchar* title = nullptr;
    // Index 2 of the ToolTip tuple is its title. The pointer borrows from value, hence the copy
    // before the unref.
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

  // The exported menu's entries in order: id and label (empty for a
  // separator).
  std::vector<std::pair<gint32, std::string>> menu() {
    std::vector<std::pair<gint32, std::string>> out;
    const std::string item = items().at(0);
    // Parent 0 is the root, depth -1 asks for all levels, and the empty name list for all
    // properties.
    GVariant* layout = call_pumping(service_.bus(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(iias)", 0, -1, nullptr));
    if (layout == nullptr) return out;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* child = g_variant_get_child_value(children, i);
      // Each child is a variant around a node of id, properties and children; the null below skips
      // its own children.
      GVariant* inner = g_variant_get_variant(child);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get(inner, "(i@a{sv}av)", &id, &props, nullptr);
      const gchar* label = "";
      // A failed lookup leaves label at its empty default. A found one borrows from props, so it
      // is copied before the unref.
      g_variant_lookup(props, "label", "&s", &label);
      out.emplace_back(id, label);
      g_variant_unref(props);
      g_variant_unref(inner);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return out;
  }

  void click(gint32 id) {
    const std::string item = items().at(0);
    GVariant* reply = call_pumping(service_.bus(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    // A failed call gives null and is not reported here, so a test has to look at the effect of
    // the click.
    if (reply != nullptr) g_variant_unref(reply);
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

}  // namespace tw::testing
