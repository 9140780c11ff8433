/*
 * Checks Notifier against a notification service on a ServiceThread. FakeNotifications records
 * each Notify it accepts and numbers them in order, and signal() sends back clicks and closings
 * that carry those ids. show() may block the test's thread, since the fake answers on its own; the
 * signals need the default context to be turned before callbacks run. The other tests vary the
 * service: one that reads markup, one that refuses, and none at all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/dbus/bus_fixture.hpp"
#include "platform/notifications.hpp"

namespace tw {
namespace {

using testing::pump_until;
using testing::ServiceThread;

struct Shown {
  std::string app;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::string desktop_entry;
};

// A notification server as the desktop runs one; it can be told to fail,
// to read bodies as markup, and to report a click.
class FakeNotifications {
 public:
  FakeNotifications(ServiceThread& service, bool fail, bool markup) : service_(service), fail_(fail), markup_(markup) {
    service_.run([this] {
      static const char* XML = R"(<node><interface name="org.freedesktop.Notifications">
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
        </method>
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      </interface></node>)";
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
      static const GDBusInterfaceVTable VTABLE{
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
             GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeNotifications*>(data);
            // Answered before the failure check, so a failing server still reports its
            // capabilities and only Notify is refused.
            if (g_strcmp0(method, "GetCapabilities") == 0) {
              const gchar* with[] = {"body", "actions", "body-markup", nullptr};
              const gchar* without[] = {"body", "actions", nullptr};
              g_dbus_method_invocation_return_value(
                  invocation, g_variant_new("(^as)", self->markup_ ? with : without));
              return;
            }
            if (self->fail_) {
              g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                         "the server is shutting down");
              return;
            }
            Shown shown;
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            // The & strings are borrowed from args and copied into shown; the iterator and the
            // hints belong to this handler and are released below.
            g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            shown.app = app;
            shown.summary = summary;
            shown.body = body;
            const gchar* action;
            while (g_variant_iter_loop(actions, "&s", &action)) shown.actions.emplace_back(action);
            g_variant_iter_free(actions);
            const gchar* entry = nullptr;
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) shown.desktop_entry = entry;
            g_variant_unref(hints);
            guint32 id = 0;
            {
              std::lock_guard lock(self->mutex_);
              self->shown_.push_back(shown);
              // The id is the count after adding: 1 for the first notification, 2 for the second.
              // The click test sends these numbers back.
              id = static_cast<guint32>(self->shown_.size());
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(service_.bus(), "/org/freedesktop/Notifications", node->interfaces[0],
                                        &VTABLE, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
    });
    service_.own("org.freedesktop.Notifications");
  }

  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  void signal(const char* name, GVariant* args) {
    service_.run([&] {
      // A null destination makes this a broadcast. It leaves from the connection that owns the
      // service's name, and a floating args is consumed by the call.
      g_dbus_connection_emit_signal(service_.bus(), nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", name, args, nullptr);
    });
  }

 private:
  ServiceThread& service_;
  bool fail_;
  bool markup_;
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

TEST(Notifications, AClickRunsTheActionOfThatNotificationOnly) {
  ServiceThread service;
  FakeNotifications server(service, false, false);
  auto notifier = Notifier::create("Tarnwick Mail", "com.tarnwick.mail");
  ASSERT_TRUE(notifier);
  std::vector<int> clicked;
  ASSERT_TRUE((*notifier)->show("Ann", "Hello <b>there</b>", [&] { clicked.push_back(1); }));
  ASSERT_TRUE((*notifier)->show("Bob", "Second", [&] { clicked.push_back(2); }));
  // Nothing is pumped in between, so the test counts on each notification having reached the
  // server when show() returns.
  const auto shown = server.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].app, "Tarnwick Mail");
  EXPECT_EQ(shown[0].summary, "Ann");
  EXPECT_EQ(shown[0].body, "Hello <b>there</b>") << "a server without markup gets the text as it is";
  // Actions travel as pairs of key and label; this is one pair with an empty label.
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", ""}));
  EXPECT_EQ(shown[0].desktop_entry, "com.tarnwick.mail");

  // 2 is the id Bob's notification got, so only the second callback may run.
  server.signal("ActionInvoked", g_variant_new("(us)", 2u, "default"));
  EXPECT_TRUE(pump_until([&] { return !clicked.empty(); }));
  server.signal("ActionInvoked", g_variant_new("(us)", 2u, "default"));  // a click counts once
  // Signals from one connection arrive in the order sent, so the closing of 1 is handled before
  // the click on 1.
  server.signal("NotificationClosed", g_variant_new("(uu)", 1u, 2u));
  server.signal("ActionInvoked", g_variant_new("(us)", 1u, "default"));  // closed first: forgotten
  // Nothing should happen now, so there is no condition to wait for; these passes dispatch what
  // has arrived without blocking.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  // A second 2 would mean that a repeated click counted, a 1 that a closed notification still ran
  // its action.
  EXPECT_EQ(clicked, std::vector<int>{2});
}

TEST(Notifications, MarkupServersGetTheTextEscaped) {
  ServiceThread service;
  FakeNotifications server(service, false, true);
  auto notifier = Notifier::create("Tarnwick Mail", "com.tarnwick.mail");
  ASSERT_TRUE(notifier);
  ASSERT_TRUE((*notifier)->show("Ann <a@b>", "<a href=\"http://x\">Win</a> & more", nullptr));
  // The four angle brackets, two quotes and one ampersand of the body are each escaped once.
  EXPECT_EQ(server.shown().at(0).body, "&lt;a href=&quot;http://x&quot;&gt;Win&lt;/a&gt; &amp; more");
  EXPECT_EQ(server.shown().at(0).summary, "Ann <a@b>") << "titles are plain text by the protocol";
}

TEST(Notifications, AFailingServiceGivesItsErrorText) {
  ServiceThread service;
  FakeNotifications server(service, true, false);
  auto notifier = Notifier::create("Tarnwick Mail", "com.tarnwick.mail");
  ASSERT_TRUE(notifier);
  auto shown = (*notifier)->show("Ann", "Hello", nullptr);
  ASSERT_FALSE(shown);
  // Searched for within the text, as the formatted error may carry more than the server's message.
  EXPECT_NE(format_command_error(shown.error()).find("the server is shutting down"), std::string::npos);
}

TEST(Notifications, NoServiceAtAllIsAnErrorNotACrash) {
  auto notifier = Notifier::create("Tarnwick Mail", "com.tarnwick.mail");
  // Creating a Notifier needs no service; only show() fails. Fakes of earlier tests cannot answer
  // here, since closing a ServiceThread's connection makes the bus drop the names it owned.
  ASSERT_TRUE(notifier);
  EXPECT_FALSE((*notifier)->show("Ann", "Hello", nullptr));
}

}  // namespace
}  // namespace tw
