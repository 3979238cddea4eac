// The program's tray on a private session bus: its tooltip follows "update_tray_status", and
// "Quit" from the menu ends the program with exit code 0. The test starts itself again under
// dbus-run-session so the program and the reader share a bus of their own; a failure there shows
// the inner run's output.
#include "exported_menu.hpp"
#include "loopback_client.hpp"
#include "private_bus.hpp"
#include "program.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

using shell::json;
using shell::testing::exported_menu;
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

TEST(TrayProcess, TooltipAndStatusLineFollowTheStatusAndQuitExitsZero) {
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
  // The menu's status line says the same as the tooltip.
  auto menu = exported_menu(bus, name);
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().label, "\u25CF Wheel | Pedals");
  reply = http.request(shell::testing::http::verb::post, "/ipc/update_tray_status", R"({"connected": false})",
                       {{"Authorization", "Bearer " + program.token}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  menu = exported_menu(bus, name);
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().label, "\u25CF Disconnected");
  EXPECT_EQ(tooltip(bus, name), "Vantorel - Disconnected");

  // The menu's "Quit", found by its label in the exported layout.
  gint32 quit = -1;
  for (const auto& item : menu)
    if (item.label == "Quit") quit = item.id;
  ASSERT_NE(quit, -1);
  call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", quit, "clicked", g_variant_new_string(""), 0u));
  EXPECT_EQ(program.wait_exit(10s), 0);
}

// In a browser the tab is the window, so a desktop without a tray host changes nothing there: no
// warning that closing quits, and no note for Settings to show.
TEST(TrayProcess, InABrowserNoTrayHostIsNothingToWarnOf) {
  if (!shell::testing::on_private_bus(kInnerFlag)) {
    if (!shell::testing::on_path("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
    shell::testing::rerun_on_private_bus(kInnerFlag);
    return;
  }
  RunningProgram program("0", std::nullopt, {}, "vantorel_lib::tray=debug");
  ASSERT_NE(program.port, 0) << program.log();
  // The private bus has no StatusNotifier watcher: the tray finds no host, and says so at debug.
  const std::string heard = "the page is in a browser";
  for (int i = 0; i < 400 && program.log().find(heard) == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_NE(program.log().find(heard), std::string::npos) << program.log();
  EXPECT_EQ(program.log().find("closing the window quits Vantorel"), std::string::npos) << program.log();

  shell::testing::HttpClient http(program.port);
  auto reply = http.request(shell::testing::http::verb::post, "/ipc/check_tray_shown", "{}",
                            {{"Authorization", "Bearer " + program.token}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "null");
}

}  // namespace
