// The program's tray on a private session bus: its tooltip follows "update_tray_status", and
// "Quit" from the menu ends the program with exit code 0. The test starts itself again under
// dbus-run-session so the program and the reader share a bus of their own; a failure there shows
// the inner run's output.
#include "loopback_client.hpp"
#include "private_bus.hpp"
#include "program.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

using shell::json;
using vantorel::testing::RunningProgram;
using namespace std::chrono_literals;

constexpr const char* kInnerFlag = "VANTOREL_TRAY_TEST_ON_PRIVATE_BUS";

GVariant* call(GDBusConnection* bus, const std::string& name, const char* path, const char* iface, const char* method,
               GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path, iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) g_error_free(error);
  return reply;
}

std::string tooltip(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = call(bus, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
  if (!reply) return "";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const gchar* title = nullptr;
  g_variant_get_child(value, 2, "&s", &title);
  std::string out = title ? title : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

TEST(TrayProcess, TooltipFollowsTheStatusAndQuitExitsZero) {
  if (!shell::testing::on_private_bus(kInnerFlag)) {
    if (!shell::testing::on_path("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
    shell::testing::rerun_on_private_bus(kInnerFlag);
    return;
  }
  RunningProgram program;
  ASSERT_NE(program.port, 0) << program.log();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(program.pid()) + "-1";
  // The tray takes its name once its menu answers; a loaded machine may take a while.
  std::string text;
  for (int i = 0; i < 400 && text.empty(); ++i) {
    text = tooltip(bus, name);
    if (text.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(text, "Vantorel - Disconnected");

  shell::testing::HttpClient http(program.port);
  auto reply = http.request(shell::testing::http::verb::post, "/ipc/update_tray_status",
                            R"({"connected": true, "deviceName": "Wheel | Pedals"})",
                            {{"Authorization", "Bearer " + program.token}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(tooltip(bus, name), "Vantorel - Wheel | Pedals");

  // The menu's "Quit", found by its label in the exported layout.
  GVariant* layout = call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  GVariant* children = g_variant_get_child_value(g_variant_get_child_value(layout, 1), 2);
  gint32 quit = -1;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    const gchar* label = nullptr;
    if (g_variant_lookup(g_variant_get_child_value(child, 1), "label", "&s", &label) &&
        std::string_view(label) == "Quit")
      quit = id;
  }
  ASSERT_NE(quit, -1);
  call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", quit, "clicked", g_variant_new_string(""), 0u));
  EXPECT_EQ(program.wait_exit(10s), 0);
}

}  // namespace
