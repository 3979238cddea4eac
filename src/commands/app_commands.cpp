/*
 * Connects the command names a page sends to the functions that do the work. An Invocation reaches
 * app_invoke_handler, which passes it to the one shared table; the lambda stored under its name
 * reads typed inputs and state from it and calls the body. Inputs are read in the order written,
 * and the first one that cannot be read ends the command with its rejection, so the body runs only
 * with a full set. The lambdas capture nothing: what a command shares with others comes in through
 * the invocation's state or app.
 */
#include "commands/app_commands.hpp"

#include "app/desktop.hpp"
#include "commands/bodies.hpp"

namespace vantorel::commands {

namespace {

// Unwraps an input or returns its rejection from the enclosing command.
#define TRY_INPUT(var, expr)                                              \
  auto var##_read = (expr);                                               \
  if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
  auto& var = *var##_read

using shell::Invocation;
using shell::Mode;
using shell::Reply;

// Covers the commands whose one input is the HidManager state. The body is a plain function
// pointer, so only a function of exactly this shape fits; one that needs more inputs gets its own
// lambda in the table.
Reply with_hid(Invocation& inv, Reply (*body)(const Hid&)) {
  // The macro expands to several statements and declares hid_read beside hid, so it needs a block
  // of its own and a different name for each input. hid refers into hid_read and is valid until
  // this function returns.
  TRY_INPUT(hid, shell::arg_state<shell::Mutex<HidManager>>(inv, "hid"));
  return body(hid);
}

Reply with_vjoy(Invocation& inv, Reply (*body)(const VJoy&)) {
  TRY_INPUT(vjoy, shell::arg_state<shell::Mutex<VJoyController>>(inv, "vjoy"));
  return body(vjoy);
}

shell::CommandTable build_table() {
  shell::CommandTable t;
  // Device commands.
  t.add("scan_devices", [](Invocation& inv) { return with_hid(inv, scan_devices); });
  // The return type is spelled out because the macro returns std::unexpected and the last line a
  // Reply; the compiler could not deduce one type from both.
  t.add("connect_device", [](Invocation& inv) -> Reply {
    TRY_INPUT(path, shell::arg<std::string>(inv, "path"));
    TRY_INPUT(hid, shell::arg_state<shell::Mutex<HidManager>>(inv, "hid"));
    return connect_device(path, hid);
  });
  t.add("disconnect_device", [](Invocation& inv) { return with_hid(inv, disconnect_device); });
  t.add("reset_calibration", [](Invocation& inv) { return with_hid(inv, reset_calibration); });
  t.add("stop_polling", [](Invocation& inv) { return with_hid(inv, stop_polling); });
  t.add("start_polling_vjoy", [](Invocation& inv) -> Reply {
    TRY_INPUT(on_data, shell::arg_channel(inv, "onData"));
    TRY_INPUT(hid, shell::arg_state<shell::Mutex<HidManager>>(inv, "hid"));
    TRY_INPUT(vjoy, shell::arg_state<shell::Mutex<VJoyController>>(inv, "vjoy"));
    TRY_INPUT(tasks, shell::arg_state<PollingTasks>(inv, "polling"));
    // The body takes PollingTasks by reference, while hid and vjoy are passed as shared pointers
    // it can keep.
    return start_polling_vjoy(inv, on_data, hid, vjoy, *tasks);
  });
  t.add("start_button_detect", [](Invocation& inv) { return with_hid(inv, start_button_detect); });
  t.add("stop_button_detect", [](Invocation& inv) { return with_hid(inv, stop_button_detect); });

  // vJoy commands.
  t.add("vjoy_update_settings", [](Invocation& inv) -> Reply {
    TRY_INPUT(settings, shell::arg<VJoySettings>(inv, "settings"));
    TRY_INPUT(vjoy, shell::arg_state<shell::Mutex<VJoyController>>(inv, "vjoy"));
    // Moved because the body takes the settings by value and nothing here reads them afterwards.
    return vjoy_update_settings(std::move(settings), vjoy);
  });
  t.add("vjoy_check_driver", [](Invocation& inv) { return with_vjoy(inv, vjoy_check_driver); });
  t.add("vjoy_connect", [](Invocation& inv) { return with_vjoy(inv, vjoy_connect); });
  t.add("vjoy_disconnect", [](Invocation& inv) { return with_vjoy(inv, vjoy_disconnect); });
  t.add("vjoy_get_status", [](Invocation& inv) { return with_vjoy(inv, vjoy_get_status); });
  t.add("vjoy_binding_pulse", [](Invocation& inv) { return with_vjoy(inv, vjoy_binding_pulse); });
  t.add("vjoy_release_binding", [](Invocation& inv) { return with_vjoy(inv, vjoy_release_binding); });

  // HidHide commands.
  t.add("hidhide_check", [](Invocation&) { return hidhide_check(); });
  t.add("hidhide_get_status", [](Invocation&) { return hidhide_get_status(); });
  t.add("hidhide_set_active", [](Invocation& inv) -> Reply {
    TRY_INPUT(active, shell::arg<bool>(inv, "active"));
    return hidhide_set_active(active);
  });
  t.add("hidhide_hide_device", [](Invocation& inv) -> Reply {
    TRY_INPUT(path, shell::arg<std::string>(inv, "hidPath"));
    return hidhide_hide_device(path);
  });
  t.add("hidhide_unhide_device", [](Invocation& inv) -> Reply {
    TRY_INPUT(path, shell::arg<std::string>(inv, "hidPath"));
    return hidhide_unhide_device(path);
  });
  t.add("hidhide_whitelist_self", [](Invocation&) { return hidhide_whitelist_self(); });

  // Driver commands.
  t.add("drivers_check_status", [](Invocation&) { return drivers_check_status(); });
  t.add("drivers_install_all", [](Invocation& inv) { return drivers_install_all(*inv.app); });
  t.add("drivers_install_vjoy", [](Invocation& inv) { return drivers_install_vjoy(*inv.app); });
  t.add("drivers_install_hidhide", [](Invocation&) { return drivers_install_hidhide(); });
  t.add("drivers_open_download_page", [](Invocation& inv) -> Reply {
    TRY_INPUT(driver, shell::arg<std::string>(inv, "driver"));
    return drivers_open_download_page(driver);
  });
  t.add("drivers_open_vjoy_config", [](Invocation&) { return drivers_open_vjoy_config(); });

  // Account commands.
  t.add("get_machine_id", [](Invocation&) { return get_machine_id(); });
  t.add("auth_token_save", [](Invocation& inv) -> Reply {
    TRY_INPUT(token, shell::arg<std::string>(inv, "token"));
    TRY_INPUT(vault, shell::arg_state<account::TokenVault>(inv, "vault"));
    return auth_token_save(token, vault);
  });
  t.add("auth_token_load", [](Invocation& inv) -> Reply {
    TRY_INPUT(vault, shell::arg_state<account::TokenVault>(inv, "vault"));
    return auth_token_load(vault);
  });
  t.add("auth_token_clear", [](Invocation& inv) -> Reply {
    TRY_INPUT(vault, shell::arg_state<account::TokenVault>(inv, "vault"));
    return auth_token_clear(vault);
  });

  // The two small tray commands run inside the dispatch, on the user-interface thread.
  t.add(
      "update_tray_status",
      [](Invocation& inv) -> Reply {
        TRY_INPUT(connected, shell::arg<bool>(inv, "connected"));
        // deviceName may be left out: {"connected": false} alone is accepted.
        TRY_INPUT(name, shell::arg_optional<std::string>(inv, "deviceName"));
        return update_tray_status(*inv.app, connected, name);
      },
      Mode::inline_call);
  t.add(
      "check_started_minimized", [](Invocation& inv) { return check_started_minimized(*inv.app); }, Mode::inline_call);
  // No mode is given from here on, so these two run in the table's default mode.
  t.add("set_close_to_tray", [](Invocation& inv) -> Reply {
    TRY_INPUT(enabled, shell::arg<bool>(inv, "enabled"));
    TRY_INPUT(choice, shell::arg_state<CloseToTray>(inv, "choice"));
    // Qualified because CloseToTray belongs to namespace vantorel: an unqualified call would also
    // find vantorel::set_close_to_tray through its argument, and the two would compete.
    return commands::set_close_to_tray(*choice, enabled);
  });
  t.add("check_tray_shown", [](Invocation& inv) { return check_tray_shown(*inv.app); });
  return t;
}

#undef TRY_INPUT

}  // namespace

const shell::CommandTable& app_command_table() {
  // Built on the first call and kept for the life of the process; C++ lets only one thread run the
  // initialisation while others wait.
  static const shell::CommandTable table = build_table();
  return table;
}

bool app_invoke_handler(shell::Invocation&& inv) { return app_command_table().dispatch(std::move(inv)); }

}  // namespace vantorel::commands
