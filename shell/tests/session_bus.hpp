// A connection of a test's own to the session bus of DBUS_SESSION_BUS_ADDRESS, apart from GIO's
// shared one, so that what a stand-in serves on it runs on the test's own loop.
#pragma once

#include <gio/gio.h>

#include <cstdlib>

namespace shell::testing {

inline GDBusConnection* new_session_bus_connection(GError** error = nullptr) {
  return g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

}  // namespace shell::testing
