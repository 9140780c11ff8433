/*
 * Shows desktop notices through the notification service on the session bus and runs a callback
 * when one is clicked. Notifier::create connects and subscribes to the service's signals before a
 * notice can be sent. show then sends the notice and files its callback under the id the service
 * returns, and the signal handlers take it out again on a click or a close. The mutex guards both
 * the callbacks and the remembered answer about markup, since signals and calls to show may come
 * on different threads.
 */
#include "platform/notifications.hpp"

#include <gio/gio.h>

#include <map>
#include <optional>
#include <mutex>

#ifdef TARNWICK_E2E
#include "platform/test_record.hpp"
#include "records/json_writer.hpp"
#endif

namespace tw {

// The signal subscriptions hold a plain pointer to this object, so it must stay at one address
// until its destructor has removed them.
struct Notifier::Impl {
  std::string app_name;
  std::string desktop_entry;
  GDBusConnection* bus = nullptr;
  guint action_watch = 0;
  guint closed_watch = 0;

  std::mutex mutex;
  std::map<guint32, std::function<void()>> clicks;
  std::optional<bool> markup;  // whether the service reads bodies as markup

  // The caller must hold the mutex, as this reads and writes the remembered answer without
  // locking. The first call can block for up to five seconds.
  bool reads_markup() {
    if (markup) return *markup;
    // Set before the question is sent, so a failed call is remembered as "no markup" and later
    // notices do not wait for it again.
    markup = false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications",
                                                  "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                  "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    GVariantIter* iter = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // "&s" borrows each string from the reply, so the strings are not freed here and the reply is
    // released after the loop.
    while (g_variant_iter_loop(iter, "&s", &capability)) {
      if (g_strcmp0(capability, "body-markup") == 0) markup = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return *markup;
  }

  // Unsubscribing needs the connection, so its reference goes last. After a failed connect all
  // three fields are still empty and nothing happens.
  ~Impl() {
    if (action_watch != 0) g_dbus_connection_signal_unsubscribe(bus, action_watch);
    if (closed_watch != 0) g_dbus_connection_signal_unsubscribe(bus, closed_watch);
    if (bus != nullptr) g_object_unref(bus);
  }

  // Moves the callback out under the lock and returns it, so that it runs after the lock is gone;
  // a callback that calls show would otherwise deadlock on the same mutex. Removing the entry
  // limits it to one run. An unknown id, such as one already taken, gives an empty function.
  std::function<void()> take(guint32 id) {
    std::lock_guard lock(mutex);
    auto it = clicks.find(id);
    if (it == clicks.end()) return {};
    auto fn = std::move(it->second);
    clicks.erase(it);
    return fn;
  }
};

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
  auto& impl = *static_cast<Notifier::Impl*>(data);
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  // show offers the single action "default", so other keys are ignored and leave the callback in
  // place.
  if (g_strcmp0(action, "default") != 0) return;
  if (auto click = impl.take(id)) click();
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
  auto& impl = *static_cast<Notifier::Impl*>(data);
  guint32 id = 0;
  guint32 reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  // A click may be reported together with the close (reason 2, dismissed by
  // the user): the action signal comes first, so the close only forgets.
  (void)impl.take(id);
}

}  // namespace

Result<std::shared_ptr<Notifier>> Notifier::create(std::string app_name, std::string desktop_entry) {
  auto impl = std::make_unique<Impl>();
  impl->app_name = std::move(app_name);
  impl->desktop_entry = std::move(desktop_entry);
  GError* error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (impl->bus == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return command_error_new(ErrorCode::unknown, text);
  }
  // GLib delivers these signals in the thread-default main context of the thread that calls
  // create, so that context must be running for clicks to arrive. The pointer stays valid when
  // impl is moved into the Notifier below, because the move leaves the object where it is.
  impl->action_watch = g_dbus_connection_signal_subscribe(impl->bus, nullptr, SERVICE, "ActionInvoked", PATH,
                                                          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action,
                                                          impl.get(), nullptr);
  impl->closed_watch = g_dbus_connection_signal_subscribe(impl->bus, nullptr, SERVICE, "NotificationClosed", PATH,
                                                          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed,
                                                          impl.get(), nullptr);
  return std::shared_ptr<Notifier>(new Notifier(std::move(impl)));
}

Notifier::Notifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Notifier::~Notifier() = default;

// Blocks the caller until the service has answered, for up to ten seconds in the Notify call. On
// failure the callback is dropped and the error text returned.
Result<void> Notifier::show(const std::string& title, const std::string& body, std::function<void()> on_click) {
#ifdef TARNWICK_E2E
  {
    std::string detail = "{\"title\":";
    json::write_string(detail, title);
    detail += ",\"body\":";
    json::write_string(detail, body);
    detail += ",\"desktopEntry\":";
    json::write_string(detail, impl_->desktop_entry);
    detail += '}';
    record_test_event("notification", std::move(detail));
  }
#endif
  std::lock_guard lock(impl_->mutex);
  // A service that reads bodies as markup would otherwise let a sender's
  // subject format the notice or link out of it.
  gchar* escaped = impl_->reads_markup() ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are pairs of key and label: "default" stands for a click on the notice itself, here
  // with an empty label.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(impl_->desktop_entry.c_str()));
  // The lock covers the call so a click cannot arrive before its action is
  // known.
  GError* error = nullptr;
  // The 0 asks for a new notice instead of replacing one, and -1 leaves the display time to the
  // service. g_variant_new uses up both builders and the call takes over the floating parameters,
  // so only the escaped text remains to be freed.
  GVariant* reply = g_dbus_connection_call_sync(
      impl_->bus, SERVICE, PATH, SERVICE, "Notify",
      g_variant_new("(susssasa{sv}i)", impl_->app_name.c_str(), 0u, "", title.c_str(), escaped, &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_free(escaped);
  if (reply == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return command_error_new(ErrorCode::unknown, text);
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // The id is known only from the reply. A click signalled in the meantime waits in take for the
  // lock and then finds the callback.
  if (on_click) impl_->clicks[id] = std::move(on_click);
  return {};
}

}  // namespace tw
