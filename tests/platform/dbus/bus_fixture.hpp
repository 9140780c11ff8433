#pragma once
// Small D-Bus services for the tests, run on a thread of their own with a
// connection of their own, so the code under test (on the test's main
// context) can call them synchronously. The test pumps its main context
// while it waits for anything the code under test must answer.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace tw::testing {

// Runs the default main context until `done` holds or 5 s passed.
inline bool pump_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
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
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }
  ~ServiceThread() {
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
  g_dbus_connection_call(
      bus, name, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        o->done = true;
      },
      &out);
  pump_until([&] { return out.done; });
  return out.reply;
}

}  // namespace tw::testing
