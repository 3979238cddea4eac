// A desktop panel's StatusNotifierWatcher, as the KDE and AppIndicator hosts run it: it takes the
// items that register and says whether a host shows them. No panel runs on a test's bus, so the
// watcher is ours, on its own connection and loop (on DBUS_SESSION_BUS_ADDRESS); `host` is what it
// answers and announces.
#pragma once

#include <gio/gio.h>

#include "session_bus.hpp"

#include <atomic>
#include <future>
#include <thread>

namespace shell::testing {

class Watcher {
 public:
  explicit Watcher(bool host) : host_(host) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    run([this] { start(); });
  }
  ~Watcher() {
    run([this] {
      if (owner_) g_bus_unown_name(owner_);
      if (object_) g_dbus_connection_unregister_object(bus_, object_);
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      g_dbus_node_info_unref(node_);
    });
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // A host registers with the watcher (or goes), and the watcher says so.
  void set_host(bool host) {
    run([this, host] {
      host_ = host;
      g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                    nullptr);
    });
  }
  int items() const { return items_.load(); }
  // Whether the watcher's name is on the bus yet, where the program's tray finds it.
  bool named() const { return named_.load(); }

 private:
  template <class F>
  void run(F f) {
    std::promise<void> done;
    auto task = [&] {
      f();
      done.set_value();
    };
    g_main_context_invoke(
        context_,
        +[](gpointer p) -> gboolean {
          (*static_cast<decltype(task)*>(p))();
          return G_SOURCE_REMOVE;
        },
        &task);
    done.get_future().wait();
  }

  void start() {
    bus_ = shell::testing::new_session_bus_connection();
    node_ = g_dbus_node_info_new_for_xml(R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <signal name="StatusNotifierHostRegistered"/><signal name="StatusNotifierHostUnregistered"/>
    </interface></node>)xml",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer self) {
          ++static_cast<Watcher*>(self)->items_;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer self) {
          return g_variant_new_boolean(static_cast<Watcher*>(self)->host_);
        },
        nullptr,
        {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<Watcher*>(self)->named_ = true; }, nullptr,
        this, nullptr);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0, owner_ = 0;
  bool host_;  // watcher thread only
  std::atomic<int> items_{0};
  std::atomic<bool> named_{false};
};

}  // namespace shell::testing
