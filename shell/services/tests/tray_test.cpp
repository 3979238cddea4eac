// The tray item read over a private session bus. The test starts itself again under
// dbus-run-session, so the item and the reader meet on a bus of their own; a failure there
// shows the inner run's output.
#include "shell/services/tray.hpp"
#include "shell/log.hpp"

#include "exported_menu.hpp"
#include "private_bus.hpp"
#include "session_bus.hpp"
#include "status_notifier_watcher.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace shell::services;
using shell::testing::exported_menu;
using namespace std::chrono_literals;

constexpr const char* kInnerFlag = "SHELL_TRAY_TEST_ON_PRIVATE_BUS";

// Outside the private bus: runs the test again on one and says whether to stop here.
bool rerun_unless_on_private_bus() {
  if (shell::testing::on_private_bus(kInnerFlag)) return false;
  shell::testing::rerun_on_private_bus(kInnerFlag);
  return true;
}

bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean has = FALSE;
  if (owner) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  return has;
}

// The item takes its name once its menu answers: waited for with a generous bound.
bool wait_for_name(GDBusConnection* bus, const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    if (name_has_owner(bus, name)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct Recorded {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> menu;
  std::vector<TrayIconEvent> icon;

  template <class P>
  bool wait(P pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, pred);
  }
};

GVariant* call(GDBusConnection* bus, const std::string& name, const char* path, const char* iface, const char* method,
               GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path, iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return reply;
}

GVariant* property(GDBusConnection* bus, const std::string& name, const char* prop) {
  GVariant* reply = call(bus, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", prop));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string tooltip_title(GDBusConnection* bus, const std::string& name) {
  GVariant* v = property(bus, name, "ToolTip");
  if (!v) return "";
  const gchar* title = nullptr;
  g_variant_get_child(v, 2, "&s", &title);
  std::string out = title ? title : "";
  g_variant_unref(v);
  return out;
}

TEST(Tray, PropertiesMenuAndClicksOverTheSessionBus) {
  if (!shell::testing::on_private_bus(kInnerFlag) && !shell::testing::on_path("dbus-run-session"))
    GTEST_SKIP() << "dbus-run-session is not installed";
  if (rerun_unless_on_private_bus()) return;

  shell::log::Capture capture;
  Recorded rec;
  TrayConfig config;
  config.id = "main-tray";
  config.title = "Test";
  config.rgba = {255, 0, 0, 128};  // one red pixel, half transparent
  config.width = config.height = 1;
  config.menu = {{"status", "\u25CF Disconnected", false}, {"show", "Show", true}, {"quit", "Quit", true}};
  config.tooltip = "App - Disconnected";
  config.on_menu = [&](const std::string& id) {
    std::lock_guard lock(rec.mutex);
    rec.menu.push_back(id);
    rec.cv.notify_all();
  };
  config.on_icon = [&](const TrayIconEvent& e) {
    std::lock_guard lock(rec.mutex);
    rec.icon.push_back(e);
    rec.cv.notify_all();
  };
  auto tray = Tray::create(config);
  ASSERT_TRUE(tray) << tray.error();
  const std::string name = (*tray)->bus_name();
  ASSERT_FALSE(name.empty());

  GError* error = nullptr;
  GDBusConnection* bus = shell::testing::new_session_bus_connection(&error);
  ASSERT_TRUE(bus) << (error ? error->message : "");
  ASSERT_TRUE(wait_for_name(bus, name));

  GVariant* id = property(bus, name, "Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "main-tray");
  g_variant_unref(id);
  GVariant* menu = property(bus, name, "Menu");
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);
  GVariant* pixmaps = property(bus, name, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  GVariant* first = g_variant_get_child_value(pixmaps, 0);
  GVariant* bytes = g_variant_get_child_value(first, 2);
  gsize n = 0;
  auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 4), (std::vector<std::uint8_t>{128, 255, 0, 0})) << "ARGB";
  g_variant_unref(bytes);
  g_variant_unref(first);
  g_variant_unref(pixmaps);

  EXPECT_EQ(tooltip_title(bus, name), "App - Disconnected");
  (*tray)->set_tooltip("App - Wheel");
  EXPECT_EQ(tooltip_title(bus, name), "App - Wheel");

  // A left click is Activate; the host opens the menu itself.
  g_variant_unref(
      call(bus, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0)));
  ASSERT_TRUE(rec.wait([&] { return !rec.icon.empty(); }));
  EXPECT_EQ(rec.icon[0].button, TrayIconEvent::Button::left);
  EXPECT_EQ(rec.icon[0].state, TrayIconEvent::State::released);

  // The menu's layout, then a click on "Quit" by its dbusmenu id.
  auto menu_items = exported_menu(bus, name);
  std::vector<std::string> labels;
  std::vector<bool> enabled;
  gint32 quit_id = -1;
  for (const auto& item : menu_items) {
    labels.push_back(item.label);
    enabled.push_back(item.enabled);
    if (item.label == "Quit") quit_id = item.id;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"\u25CF Disconnected", "Show", "Quit"}));
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, true}));
  // An item's text changed: the host reads the new one, an underscore shown as itself.
  (*tray)->set_menu_text("status", "\u25CF Wheel_1");
  (*tray)->set_menu_text("no-such-item", "ignored");
  menu_items = exported_menu(bus, name);
  ASSERT_EQ(menu_items.size(), 3u);
  EXPECT_EQ(menu_items[0].label, "\u25CF Wheel__1");
  EXPECT_FALSE(menu_items[0].enabled);
  EXPECT_EQ(menu_items[1].label, "Show");
  g_variant_unref(call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_string(""), 0u)));
  ASSERT_TRUE(rec.wait([&] { return !rec.menu.empty(); }));
  EXPECT_EQ(rec.menu, std::vector<std::string>{"quit"});

  // No StatusNotifierWatcher runs on this bus: said once, and the item works all the same.
  for (int i = 0; i < 500 && !capture.contains("no tray host"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(capture.contains("no tray host"));
  g_object_unref(bus);
}

// libdbusmenu exports the menu some loop iterations after the item is made. While the loop has
// not run (this thread holds GLib's context, as a busy UI thread would), the name must not be on
// the bus yet, or a host could ask for a menu that is not there; once it is, the menu answers.
TEST(Tray, TheNameIsOnTheBusOnlyOnceTheMenuAnswers) {
  if (!shell::testing::on_private_bus(kInnerFlag) && !shell::testing::on_path("dbus-run-session"))
    GTEST_SKIP() << "dbus-run-session is not installed";
  if (rerun_unless_on_private_bus()) return;

  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  TrayConfig config;
  config.id = "main-tray";
  config.menu = {{"quit", "Quit", true}};
  auto tray = Tray::create(config);  // set up on this thread, which owns the context
  ASSERT_TRUE(tray) << tray.error();
  const std::string name = (*tray)->bus_name();
  ASSERT_FALSE(name.empty());
  // The item's own connection: a call on it is sent after everything the item has sent so far.
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(shared);
  if (name_has_owner(shared, name)) {
    GError* error = nullptr;
    GVariant* layout =
        g_dbus_connection_call_sync(shared, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_TRUE(layout) << "the name is on the bus before its menu: " << (error ? error->message : "");
    if (layout) g_variant_unref(layout);
    if (error) g_error_free(error);
  }
  g_main_context_release(context);

  // Now the loop runs: the name comes, and with it the menu.
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread running([loop] { g_main_loop_run(loop); });
  EXPECT_TRUE(wait_for_name(shared, name));
  GError* error = nullptr;
  GVariant* layout =
      g_dbus_connection_call_sync(shared, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  EXPECT_TRUE(layout) << (error ? error->message : "");
  if (layout) g_variant_unref(layout);
  if (error) g_error_free(error);
  tray->reset();
  g_main_loop_quit(loop);
  running.join();
  g_main_loop_unref(loop);
  g_object_unref(shared);
}

// What closing the window does follows from this: the owner learns of the host when it is first
// known, and of each change after (a panel started after the program, restarted, or gone).
TEST(Tray, TheOwnerLearnsWhetherAHostShowsTheIcon) {
  if (!shell::testing::on_private_bus(kInnerFlag) && !shell::testing::on_path("dbus-run-session"))
    GTEST_SKIP() << "dbus-run-session is not installed";
  if (rerun_unless_on_private_bus()) return;

  Recorded rec;
  std::vector<bool> hosts;
  TrayConfig config;
  config.id = "main-tray";
  config.menu = {{"quit", "Quit", true}};
  config.on_host = [&](bool host) {
    std::lock_guard lock(rec.mutex);
    hosts.push_back(host);
    rec.cv.notify_all();
  };
  auto tray = Tray::create(config);
  ASSERT_TRUE(tray) << tray.error();
  const auto told = [&](std::vector<bool> expected) { return rec.wait([&] { return hosts == expected; }); };
  EXPECT_TRUE(told({false})) << "no watcher on the bus";
  EXPECT_FALSE((*tray)->has_host());

  {
    // A watcher whose panel is not there yet takes the item, and still nothing shows it.
    shell::testing::Watcher watcher(false);
    for (int i = 0; i < 500 && watcher.items() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(watcher.items(), 1);
    watcher.set_host(true);
    EXPECT_TRUE(told({false, true}));
    EXPECT_TRUE((*tray)->has_host());
    watcher.set_host(false);
    EXPECT_TRUE(told({false, true, false}));
    watcher.set_host(true);
    EXPECT_TRUE(told({false, true, false, true}));
  }
  // The panel and its watcher go.
  EXPECT_TRUE(told({false, true, false, true, false}));
  EXPECT_FALSE((*tray)->has_host());
  // A new one comes, host and all.
  shell::testing::Watcher again(true);
  EXPECT_TRUE(told({false, true, false, true, false, true}));
  tray->reset();
}

TEST(Tray, ConfigurationsThatCannotMakeAnIconFail) {
  TrayConfig no_id;
  EXPECT_FALSE(Tray::create(no_id));
  TrayConfig bad_pixels;
  bad_pixels.id = "t";
  bad_pixels.width = 2;
  bad_pixels.height = 2;
  bad_pixels.rgba = {0, 0, 0};
  EXPECT_FALSE(Tray::create(bad_pixels));
  TrayConfig repeated;
  repeated.id = "t";
  repeated.menu = {{"a", "A"}, {"a", "B"}};
  EXPECT_FALSE(Tray::create(repeated));
}

}  // namespace
