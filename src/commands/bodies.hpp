// The bodies of the app's commands. The command table (app_commands.cpp) reads each command's
// inputs in its order and calls its body; each body lives beside the subsystem it serves.
#pragma once

#include "account/account.hpp"
#include "hid/hid_manager.hpp"
#include "hid/polling_tasks.hpp"
#include "vjoy_controller/vjoy_controller.hpp"

#include "shell/app.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vantorel {
struct CloseToTray;  // app/desktop.hpp
}  // namespace vantorel

namespace vantorel::commands {

using Hid = std::shared_ptr<shell::Mutex<HidManager>>;
using VJoy = std::shared_ptr<shell::Mutex<VJoyController>>;
using Vault = std::shared_ptr<account::TokenVault>;

// Device commands (hid/device_commands.cpp).
shell::Reply scan_devices(const Hid& hid);
shell::Reply connect_device(const std::string& path, const Hid& hid);
shell::Reply disconnect_device(const Hid& hid);
shell::Reply reset_calibration(const Hid& hid);
shell::Reply stop_polling(const Hid& hid);
// `inv` gives the app and the calling window, whose existence the task checks on every pass.
shell::Reply start_polling_vjoy(const shell::Invocation& inv, shell::Channel on_data, const Hid& hid, const VJoy& vjoy,
                                PollingTasks& tasks);
shell::Reply start_button_detect(const Hid& hid);
shell::Reply stop_button_detect(const Hid& hid);

// vJoy commands (vjoy_controller/vjoy_commands.cpp).
shell::Reply vjoy_update_settings(VJoySettings settings, const VJoy& vjoy);
shell::Reply vjoy_check_driver(const VJoy& vjoy);
shell::Reply vjoy_connect(const VJoy& vjoy);
shell::Reply vjoy_disconnect(const VJoy& vjoy);
shell::Reply vjoy_get_status(const VJoy& vjoy);
shell::Reply vjoy_binding_pulse(const VJoy& vjoy);
shell::Reply vjoy_release_binding(const VJoy& vjoy);

// HidHide commands (hidhide/hidhide_commands.cpp).
shell::Reply hidhide_check();
shell::Reply hidhide_get_status();
shell::Reply hidhide_set_active(bool active);
shell::Reply hidhide_hide_device(const std::string& hid_path);
shell::Reply hidhide_unhide_device(const std::string& hid_path);
shell::Reply hidhide_whitelist_self();

// Driver commands (driver_setup/driver_commands.cpp).
shell::Reply drivers_check_status();
shell::Reply drivers_install_all(shell::App& app);
shell::Reply drivers_install_vjoy(shell::App& app);
shell::Reply drivers_install_hidhide();
shell::Reply drivers_open_download_page(const std::string& driver);
shell::Reply drivers_open_vjoy_config();

// Account commands (account/account_commands.cpp): the machine's identifier for the web service
// and the sign-in token in the secret store.
shell::Reply get_machine_id();
shell::Reply auth_token_save(const std::string& token, const Vault& vault);
shell::Reply auth_token_load(const Vault& vault);
shell::Reply auth_token_clear(const Vault& vault);

// Tray and window commands (app/tray_commands.cpp); the first two are answered inline, on the
// user-interface thread.
shell::Reply update_tray_status(shell::App& app, bool connected, const std::optional<std::string>& device_name);
shell::Reply check_started_minimized(shell::App& app);
// What closing the window does: "Minimize to tray when closed", as the page holds it, and whether
// a tray shows the icon now (without one, closing quits).
shell::Reply set_close_to_tray(CloseToTray& choice, bool enabled);
shell::Reply check_tray_shown(const shell::App& app);

}  // namespace vantorel::commands
