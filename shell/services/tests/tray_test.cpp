// The tray item read over a private session bus. The test starts itself again under
// dbus-run-session, so the item and the reader meet on a bus of their own.
#include <shell/log.hpp>
#include <shell/services/tray.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using namespace shell::services;
using namespace std::chrono_literals;

constexpr const char* kInnerFlag = "SHELL_TRAY_TEST_ON_PRIVATE_BUS";

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    if (std::filesystem::exists(std::filesystem::path(dir) / program)) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Runs `test` under dbus-run-session in a new process of this binary; true when it ran there.
bool rerun_on_private_bus(const std::string& test) {
  if (std::getenv(kInnerFlag)) return false;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string(kInnerFlag) + "=1 dbus-run-session -- '" + self + "' --gtest_filter=" + test +
                              " > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "the test failed on the private bus: " << command;
  return true;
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
  if (!std::getenv(kInnerFlag) && !on_path("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
  if (rerun_on_private_bus("Tray.PropertiesMenuAndClicksOverTheSessionBus")) return;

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
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_TRUE(bus) << (error ? error->message : "");
  // The name is taken asynchronously.
  for (int i = 0; i < 100; ++i) {
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean has = FALSE;
    if (owner) {
      g_variant_get(owner, "(b)", &has);
      g_variant_unref(owner);
    }
    if (has) break;
    std::this_thread::sleep_for(20ms);
  }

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
  g_variant_unref(call(bus, name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0)));
  ASSERT_TRUE(rec.wait([&] { return !rec.icon.empty(); }));
  EXPECT_EQ(rec.icon[0].button, TrayIconEvent::Button::left);
  EXPECT_EQ(rec.icon[0].state, TrayIconEvent::State::released);

  // The menu's layout, then a click on "Quit" by its dbusmenu id.
  GVariant* layout = call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 3u);
  std::vector<std::string> labels;
  std::vector<bool> enabled;
  gint32 quit_id = -1;
  for (gsize i = 0; i < 3; ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    gint32 item_id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &item_id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    labels.push_back(label ? label : "");
    gboolean on = TRUE;
    g_variant_lookup(props, "enabled", "b", &on);
    enabled.push_back(on);
    if (labels.back() == "Quit") quit_id = item_id;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"\u25CF Disconnected", "Show", "Quit"}));
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, true}));
  g_variant_unref(call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_string(""), 0u)));
  ASSERT_TRUE(rec.wait([&] { return !rec.menu.empty(); }));
  EXPECT_EQ(rec.menu, std::vector<std::string>{"quit"});

  // No StatusNotifierWatcher runs on this bus: said once, and the item works all the same.
  EXPECT_TRUE(capture.contains("no tray host"));
  g_object_unref(bus);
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
